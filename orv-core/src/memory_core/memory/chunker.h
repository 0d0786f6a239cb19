// The chunker: cuts one memory file, import, scanned file or library
// document into the chunks that memory keeps (heading sections, paragraphs,
// bullets, fenced code), splits text longer than the chunk ceiling into
// overlapping windows, and turns each chunk text into a `ParsedChunk` with its
// id, hash, markers, question keys and plain text. Pure functions over text:
// no file or database is touched, and every call is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::chunker {

// One chunk ready to be stored in `memory_chunks`. Owns all of its texts.
struct ParsedChunk {
  std::string id;    // path ":" start_line ":" hash
  std::string path;  // the source key exactly as the caller passed it
  std::string text;  // plain text of the chunk; never blank
  std::string hash;  // SHA-256 of the whole chunk text, 64 lower-case hex digits
  std::string scope;  // never empty
  std::vector<std::string> question_keys;  // in block order; may be empty
  std::optional<std::string> chunk_tag;     // canonical tag of the first content line
  std::optional<std::string> project_id;    // "project:" marker
  std::optional<std::string> source_url;    // "page:" marker, a page key
  std::optional<std::string> source_ref;    // "ref:" marker
  std::optional<std::string> principal_id;  // from the path or the "principal:" marker
  std::optional<std::string> valid_at;      // "at:" marker as "YYYY-MM-DD HH:MM:SS"
  std::uint32_t start_line = 0;             // 1-based
  std::uint32_t end_line = 0;

  bool operator==(const ParsedChunk&) const = default;
};

// The name the store's writers use for the same record.
using Chunk = ParsedChunk;

// The smallest chunk ceiling the chunker works with; a smaller one is raised
// to it.
inline constexpr std::size_t kMinChunkCeiling = 40;

// Appends at most one chunk for `block` (a chunk text with its heading
// prefix and question lines) to `out`: nothing when the path is under
// "memory/imports/hub/" without a valid hub principal, or when the plain
// text is blank. Never fails.
void parse_chunks(std::string_view path, std::string_view block, std::uint32_t start_line,
                  std::uint32_t end_line, std::vector<ParsedChunk>& out);

// The value of one marker ("scope:", "page:", ...) in the block's header
// (the text before the first " | "): from right after the first occurrence
// of the marker to the first white space, "," or "|", trimmed; nothing when
// absent or empty. The value is not validated.
std::optional<std::string> marker_value(std::string_view block, std::string_view marker);

// The scope the path key implies: "doc:body" for "scan:" keys of document
// formats, "import:<source>" under "memory/imports/<source>/", else nothing.
std::optional<std::string> scope_from_path(std::string_view path);

// The principal id the path key implies (hub brand, hub member, circle),
// already validated; nothing for other paths.
std::optional<std::string> principal_from_path(std::string_view path);

// Splits a whole text into chunks, in source order. `path` is the source key
// (callers holding a file-system path pass `util::path_text` of it) and goes
// unchanged into every chunk. `document_mode` is on only for library
// documents: long bullets then pack like paragraphs. `ceiling` is the chunk
// ceiling in bytes (the embedder's `max_chunk_chars`; raised to
// kMinChunkCeiling when below it). Paragraphs, and fenced blocks or bullets,
// longer than the ceiling are window-split. An empty or heading-only text
// gives no chunks. Never fails.
std::vector<ParsedChunk> chunk_document(std::string_view path, std::string_view text,
                                        bool document_mode, std::size_t ceiling);

// Cuts `text` into windows of at most `ceiling` bytes that overlap by
// ceiling / 10 bytes, each ending after its last blank when it has one and
// never inside a character, and hands each non-blank window (trimmed, with
// `prefix` and "\n\n" in front when `prefix` is not empty) to parse_chunks.
// `base_line` is the line number of the text's first line. An empty text
// does nothing.
void split_long_text(std::string_view path, std::string_view prefix, std::string_view text,
                     std::uint32_t base_line, std::size_t ceiling, std::vector<ParsedChunk>& out);

// Classes of chunk tags: durable facts, work-log entries, everything else.
enum class TagClass { Fact, WorkLog, Other };

// The class of a chunk tag, compared exactly (upper case): "pref" is Other.
TagClass tag_class(std::string_view tag);

}  // namespace orv::memory::chunker
