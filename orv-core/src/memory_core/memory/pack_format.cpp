// The memory pack's entry forms: the chunks.jsonl line, the manifest, the
// vault pack's names and header.
#include "memory/pack_format.h"

#include <set>

#include "tokenizer/unicode.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::export_ {
namespace {

using Ordered = nlohmann::ordered_json;

// Turns chunks and pack metadata into the text a pack stores, and reads two hints back out of a
// manifest. Both writers build a JSON value and dump it with this handler, which puts U+FFFD in
// place of invalid UTF-8 where the default would throw. Vault file names are made one path at a
// time and then made unique across the list. Nothing is shared between calls.
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;

Ordered text_or_null(const std::optional<std::string>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

// A letter or digit (Unicode's Alphabetic or Numeric), "-", "_" or ".".
bool kept_in_name(char32_t c) {
  return c == U'-' || c == U'_' || c == U'.' || tokenizer::unicode::is_alphanumeric(c);
}

bool ends_with_md(std::string_view name) {
  return name.size() >= 3 && util::ascii_lower(name.substr(name.size() - 3)) == ".md";
}

}  // namespace

// Appends to `out`, so one buffer can collect many chunks. The ordered JSON type keeps the fields
// in the order assigned here.
void append_chunk_line(const PackChunk& chunk, std::string_view embedding_model,
                       std::string& out) {
  Ordered line = Ordered::object();
  line["id"] = chunk.id;
  line["path"] = chunk.path;
  line["start_line"] = chunk.start_line;
  line["end_line"] = chunk.end_line;
  line["text"] = chunk.text;
  line["hash"] = chunk.hash;
  line["scope"] = chunk.scope;
  line["chunk_tag"] = text_or_null(chunk.chunk_tag);
  line["pinned"] = chunk.pinned;
  line["principal_id"] = text_or_null(chunk.principal_id);
  line["project_id"] = text_or_null(chunk.project_id);
  line["created_at"] = text_or_null(chunk.created_at);
  // A present but empty embedding still writes both fields, with "" as the data; an absent one
  // writes neither.
  if (chunk.embedding) {
    line["embedding_b64"] = util::base64_encode(*chunk.embedding);
    line["embedding_model"] = std::string(embedding_model);
  }
  // An indent of -1 keeps the object on one line, and newlines inside the text are escaped, so
  // each chunk takes exactly one line.
  out += line.dump(-1, ' ', false, kReplace);
  out += '\n';
}

std::string manifest_text(const Manifest& manifest) {
  // This JSON type sorts its keys, so the order of assignment does not affect the output.
  nlohmann::json value = nlohmann::json::object();
  value["chunk_count"] = manifest.chunk_count;
  value["embedding_count"] = manifest.embedding_count;
  value["embedding_model"] = manifest.embedding_model;
  value["file_count"] = manifest.file_count;
  value["include_imports"] = manifest.include_imports;
  value["install_id"] = manifest.install_id;
  value["project"] = util::json_or_null(manifest.project);
  value["version"] = kFormatVersion;
  if (manifest.vault) {
    const ManifestVault& vault = *manifest.vault;
    value["name"] = vault.name;
    value["vault"] = vault.name;
    value["vault_chunk_ids"] = vault.chunk_ids;
    value["vault_rules"] = vaults::vault_rules_value(vault.rules);
  }
  return value.dump(2, ' ', false, kReplace);
}

// Text that does not parse or is not an object gives empty hints; a field of the wrong type is
// skipped without losing the other.
ManifestHints read_manifest_hints(std::string_view text) {
  ManifestHints hints;
  auto value = util::parse_json(text);
  if (!value || !value->is_object()) return hints;
  if (auto it = value->find("name"); it != value->end() && it->is_string()) {
    hints.name = it->get<std::string>();
  }
  if (auto it = value->find("embedding_model"); it != value->end() && it->is_string()) {
    hints.embedding_model = it->get<std::string>();
  }
  return hints;
}

bool is_markdown_entry(std::string_view name) { return ends_with_md(name); }

std::string vault_entry_name(std::string_view source_path) {
  std::string name(kMemoryFolderPrefix);
  if (util::is_valid_utf8(source_path)) {
    std::size_t i = 0;
    while (i < source_path.size()) {
      const std::size_t from = i;
      const char32_t c = tokenizer::unicode::next(source_path, i);
      if (kept_in_name(c)) {
        // Copies the character's whole byte sequence, so letters outside ASCII survive.
        name.append(source_path.substr(from, i - from));
      } else {
        name += '_';
      }
    }
  } else {
    // Not text: only ASCII bytes can be judged, the rest become "_".
    for (const char ch : source_path) {
      const auto b = static_cast<unsigned char>(ch);
      name += b < 0x80 && kept_in_name(b) ? ch : '_';
    }
  }
  // "docs/Plan v2.txt" becomes memory/docs_Plan_v2.txt.md, while "notes/x.md" keeps its single
  // extension.
  if (!ends_with_md(name)) name += ".md";
  return name;
}

// Names depend on the order of the paths: the first to claim a name keeps it, and later ones are
// numbered from 2.
std::vector<std::string> vault_entry_names(std::span<const std::string> source_paths) {
  std::vector<std::string> names;
  names.reserve(source_paths.size());
  std::set<std::string, std::less<>> taken;
  for (const std::string& path : source_paths) {
    std::string name = vault_entry_name(path);
    if (taken.contains(name)) {
      // vault_entry_name guarantees the three-character extension split off here. Both views point
      // into `name`, so they must not be used once it is reassigned.
      const std::string_view stem(name.data(), name.size() - 3);
      const std::string_view ext(name.data() + name.size() - 3, 3);
      for (std::uint64_t n = 2;; ++n) {
        std::string candidate = std::string(stem) + "-" + std::to_string(n) + std::string(ext);
        if (!taken.contains(candidate)) {
          name = std::move(candidate);
          break;
        }
      }
    }
    // Numbered names are recorded too, so a later path cannot reuse one.
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

std::string vault_entry_header(std::string_view source_path) {
  std::string header = "<!-- vault export \u00b7 source: ";
  header.append(source_path);
  header += " -->";
  return header;
}

}  // namespace orv::memory::export_
