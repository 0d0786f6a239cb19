// The memory pack's layout, fixed byte for byte: the entry names and their
// order ("MEMORY.md", the "memory/" markdown files, "chunks.jsonl",
// "manifest.json"), the chunks.jsonl line, the manifest text, and the
// names and header of a vault pack's per-source files. The export writes
// packs with these routines and the pack import reads them back; none of
// them touches a file. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/vaults.h"

namespace orv::memory::export_ {

inline constexpr std::string_view kMemoryMdEntry = "MEMORY.md";
inline constexpr std::string_view kMemoryFolderPrefix = "memory/";
inline constexpr std::string_view kChunksEntry = "chunks.jsonl";
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::int64_t kFormatVersion = 1;

// One exportable chunk: the memory_chunks columns (with the chunk's stored
// embedding, when it has a memory_embeddings row) that a chunks.jsonl line
// carries.
struct PackChunk {
  std::string id;
  std::string path;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::string text;
  std::string hash;
  std::string scope;
  std::optional<std::string> chunk_tag;
  std::int64_t pinned = 0;
  std::optional<std::string> principal_id;
  std::optional<std::string> project_id;
  std::optional<std::string> created_at;
  std::optional<std::string> embedding;  // the blob's bytes; empty is still an embedding
  friend bool operator==(const PackChunk&, const PackChunk&) = default;
};

// Appends the chunk's chunks.jsonl line to `out`: one compact JSON object
// with the keys id, path, start_line, end_line, text, hash, scope,
// chunk_tag, pinned, principal_id, project_id, created_at in that order
// (the four optional texts as null when absent), then, only with an
// embedding, "embedding_b64" (standard padded base64) and
// "embedding_model" (`embedding_model`); then "\n". Non-ASCII text stays
// UTF-8; bytes that are not UTF-8 become U+FFFD.
void append_chunk_line(const PackChunk& chunk, std::string_view embedding_model,
                       std::string& out);

// What a vault pack's manifest adds.
struct ManifestVault {
  std::string name;
  vaults::VaultRules rules;  // written with vaults::vault_rules_value
  std::vector<std::string> chunk_ids;  // members in resolution order
};

struct Manifest {
  std::uint64_t chunk_count = 0;
  std::uint64_t embedding_count = 0;
  std::string embedding_model;
  std::uint64_t file_count = 0;
  bool include_imports = false;
  std::string install_id;
  std::optional<std::string> project;
  std::optional<ManifestVault> vault;  // a vault pack: "name", "vault", "vault_chunk_ids", "vault_rules"
};

// The manifest.json text: keys in ascending byte order, two spaces of
// indentation per level, ": " after a key, "[]" for an empty array, no line
// feed after the closing brace.
std::string manifest_text(const Manifest& manifest);

// What the pack import takes from a manifest: its "name" and
// "embedding_model" when they are strings. Text that is not a JSON object
// gives neither.
struct ManifestHints {
  std::optional<std::string> name;
  std::optional<std::string> embedding_model;
};
ManifestHints read_manifest_hints(std::string_view text);

// True for an entry the pack import takes as markdown: its name, lower-cased,
// ends with ".md".
bool is_markdown_entry(std::string_view name);

// The vault pack's entry for a source path: "memory/" + the path with every
// character other than a Unicode letter or digit, "-", "_" or "." replaced
// by "_", + ".md" unless that already ends in ".md" in any case.
std::string vault_entry_name(std::string_view source_path);

// The entry names of a vault pack's sources, given in the order they are
// written: vault_entry_name of each, and where an earlier source already
// took a name, the first free "-2", "-3", ... inserted before its ".md".
std::vector<std::string> vault_entry_names(std::span<const std::string> source_paths);

// The first line of a vault pack's source file:
// "<!-- vault export · source: {path} -->".
std::string vault_entry_header(std::string_view source_path);

}  // namespace orv::memory::export_
