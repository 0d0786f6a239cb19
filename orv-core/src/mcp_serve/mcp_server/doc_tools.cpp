// The document tools: their arguments, the vault-limited library work off the
// calling thread, and the answers' texts.
#include "mcp_server/doc_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "db/database.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "memory_search/library_match.h"
#include "mcp_server/context.h"
#include "mcp_server/support.h"
#include "mcp_server/workspace_files.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;
using memory::cards::CardHit;
using memory::cards::SourceSection;

// The defaults lie inside their ranges, as they are returned without being clamped. The header
// repeats both defaults in its structs and comments, so the two places must change together.
constexpr std::size_t kDefaultTopK = 5;
constexpr std::size_t kMaxTopK = 20;
constexpr std::size_t kDefaultMaxChars = 6000;
constexpr std::size_t kMinMaxChars = 500;
constexpr std::size_t kMaxMaxChars = 40000;

// The pointer leads into `arguments` and is good only while that value lives unchanged. A member
// holding JSON null is still found; null comes back only for a missing key or a value that is not
// an object.
const json* member(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

// A non-blank text member, trimmed.
std::optional<std::string> trimmed_text(const json& arguments, std::string_view key) {
  const json* value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = util::trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A non-negative JSON integer clamped into [low, high]; `fallback` for any
// other value.
std::size_t clamped_count(const json& arguments, std::string_view key, std::size_t low,
                          std::size_t high, std::size_t fallback) {
  const json* value = member(arguments, key);
  if (value == nullptr || !value->is_number_integer()) return fallback;
  // A JSON integer may be stored signed or unsigned, so the sign is tested before the value is
  // read as unsigned; otherwise -1 would turn into a huge number and clamp to `high`. For "top_k",
  // 0 gives 1, 50 gives 20, and both -1 and 3.0 give the default 5.
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return fallback;
  const std::uint64_t n = value->get<std::uint64_t>();
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, low, high));
}

// Reads the whole text as a signed decimal number or gives nothing: "+7" is 7 and "-7" is -7,
// while "-", "+-7" and "7a" are refused.
std::optional<std::int64_t> decimal_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool plus = text.front() == '+';
  // from_chars takes a leading '-' but not a '+'; it must not see "+-1".
  std::string_view digits = plus ? text.substr(1) : text;
  const std::string_view unsigned_part = digits.starts_with('-') ? digits.substr(1) : digits;
  // After a plus, the two lengths differ only when a minus was also cut off, which is the "+-1"
  // case. A sign with no digits is refused here too.
  if (unsigned_part.empty() || (plus && digits.size() != unsigned_part.size())) return std::nullopt;
  if (!std::all_of(unsigned_part.begin(), unsigned_part.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The digits are already checked, so what can still fail is the range: 9223372036854775808 is
  // one too large for 64 signed bits and gives nothing.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> document_id(const json& value) {
  // Unsigned values must be tested first, because the library's integer test accepts them as well
  // and reading one above INT64_MAX as signed would not keep its value. Floats and booleans fall
  // through to nothing.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return decimal_i64(util::trim(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// The source keys of the documents that have a chunk in the vault: the
// paths of its member chunks. An unknown vault has none.
Result<std::unordered_set<std::string>> vault_paths(db::Database& db, std::string_view vault) {
  auto vaults = memory::vaults::list_vaults(db);
  if (!vaults) return fail(std::move(vaults).error());
  std::unordered_set<std::string> paths;
  auto found = std::find_if(vaults->begin(), vaults->end(),
                            [&](const memory::vaults::Vault& v) { return v.name == vault; });
  // An unknown vault is a success with an empty set, so callers treat it like a vault without
  // documents.
  if (found == vaults->end()) return paths;
  auto members = memory::vaults::resolve(db, *found);
  if (!members) return fail(std::move(members).error());
  // The set keeps one entry per document however many of its chunks are in the vault, and one
  // chunk is enough to make the document visible.
  for (auto& chunk : *members) paths.insert(std::move(chunk.path));
  return paths;
}

// The ids of every source, split by whether the vault holds one of its
// chunks; `outside` counts the others.
struct SourceSplit {
  std::unordered_set<std::int64_t> inside;
  std::size_t outside = 0;
};

// Compares each source's key with the vault's paths inside one use of the connection. The count of
// the others is needed by the list, which has to ask for that many extra matches.
Result<SourceSplit> split_sources(db::Database& db, const std::unordered_set<std::string>& paths) {
  return db.with([&](db::Connection& c) -> Result<SourceSplit> {
    auto st = c.prepare("SELECT id, source_key FROM memory_sources");
    if (!st) return fail(st.error());
    SourceSplit split;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = st->read_int(0);
      auto key = st->read_text(1);
      // A row whose id or key cannot be read counts as outside. It is then never shown and only
      // raises the number of matches asked for.
      if (id && key && paths.contains(*key)) {
        split.inside.insert(*id);
      } else {
        ++split.outside;
      }
    }
    return split;
  });
}

Result<db::DatabasePtr> open_for_reads(const std::filesystem::path& memory_db) {
  return db::Database::new_memory_readonly(util::path_text(memory_db));
}

}  // namespace

// Cannot fail: a member of the wrong type is treated as absent, so a bad "top_k" gives the default
// instead of an error.
DocListArguments read_doc_list_arguments(const json& arguments) {
  return DocListArguments{
      .query = trimmed_text(arguments, "query"),
      .top_k = clamped_count(arguments, "top_k", 1, kMaxTopK, kDefaultTopK),
  };
}

// "id" is the one strict argument. A missing key and an unusable value get different messages, and
// a JSON null counts as unusable because the key is there.
Result<DocReadArguments> read_doc_read_arguments(const json& arguments) {
  const json* id = member(arguments, "id");
  if (id == nullptr) return fail("'id' is required");
  const auto value = document_id(*id);
  if (!value) return fail("'id' must be a document id from qc_doc_list");
  return DocReadArguments{
      .id = *value,
      .section = trimmed_text(arguments, "section"),
      .max_chars = clamped_count(arguments, "max_chars", kMinMaxChars, kMaxMaxChars,
                                 kDefaultMaxChars),
  };
}

Result<std::vector<CardHit>> list_vault_documents(const std::filesystem::path& memory_db,
                                                  const std::optional<std::string>& query,
                                                  std::size_t top_k, std::string_view vault) {
  auto db = open_for_reads(memory_db);
  if (!db) return fail(std::move(db).error());
  auto paths = vault_paths(**db, vault);
  if (!paths) return fail(std::move(paths).error());
  auto split = split_sources(**db, *paths);
  if (!split) return fail(std::move(split).error());
  // With nothing to show, the matching is skipped altogether.
  if (split->inside.empty()) return std::vector<CardHit>();
  // Documents outside the vault may rank above those inside: asking for
  // that many more keeps `top_k` of the vault's among the ranked ones.
  auto hits = memory_search::match_cards(**db, query, top_k + split->outside);
  if (!hits) return fail(std::move(hits).error());
  std::vector<CardHit> out;
  std::size_t ranked = 0;
  for (CardHit& hit : *hits) {
    if (!split->inside.contains(hit.source_id)) continue;
    const bool topic = hit.via && *hit.via == "topic";
    // Topic hits are kept without using up a place, since the count goes up only for the others.
    // Once `top_k` is reached the loop goes on instead of stopping, because a topic hit may still
    // follow.
    if (!topic && ranked++ >= top_k) continue;
    out.push_back(std::move(hit));
  }
  return out;
}

Result<SourceSection> read_vault_document(const std::filesystem::path& memory_db, std::int64_t id,
                                          const std::optional<std::string>& section,
                                          std::size_t max_chars, std::string_view vault) {
  auto db = open_for_reads(memory_db);
  if (!db) return fail(std::move(db).error());
  // An id that does not exist fails here. The second value of the pair is the source key, which is
  // compared with the vault's paths below.
  auto title = memory::cards::source_title(**db, id);
  if (!title) return fail(std::move(title).error());
  auto paths = vault_paths(**db, vault);
  if (!paths) return fail(std::move(paths).error());
  // A document of another vault must not be told apart from a missing one.
  if (!paths->contains(title->second))
    return fail(Error(std::string(db::kNoRowsMessage), db::kNoRowsCode));
  // Reached only after the vault check, as this call is not given the vault and could not apply
  // the limit itself.
  return memory::cards::show_source_section(**db, id, section, max_chars);
}

// The escapes are two box-drawing lines and a middle dot. The blank line is put before each entry
// but the first, so the text has none at its end.
std::string render_document_list(const std::vector<CardHit>& documents) {
  if (documents.empty()) return "(no documents in the library yet)";
  std::string out;
  for (const CardHit& doc : documents) {
    if (!out.empty()) out += "\n\n";
    out += fmt::format("\u2500\u2500 id: {} \u00b7 {} ({}, {} chunks)\n{}", doc.source_id,
                       doc.display_name, doc.kind, doc.chunk_count, doc.card);
  }
  return out;
}

// The path is settled before the task starts, so a failure there costs no thread. The lambda holds
// `path`, `asked` and `context` by reference, which works because this thread waits for the task
// to end.
Result<json> tool_doc_list(const json& arguments, const ServerContext& context) {
  DocListArguments asked = read_doc_list_arguments(arguments);
  auto path = memory_db_path(context);
  if (!path) return fail(std::move(path).error());
  auto found = run_memory_task("document list was cancelled", [&] {
    // The vault is the one the dispatch wrote into the caller's copy of the context, not an
    // argument the client can send.
    return list_vault_documents(*path, asked.query, asked.top_k, context.vault);
  });
  if (!found) return fail(std::move(found).error());
  return text_result(render_document_list(*found));
}

// The arguments are checked before the database path, so a bad "id" is reported as such even when
// no memory database can be found.
Result<json> tool_doc_read(const json& arguments, const ServerContext& context) {
  auto asked = read_doc_read_arguments(arguments);
  if (!asked) return fail(std::move(asked).error());
  auto path = memory_db_path(context);
  if (!path) return fail(std::move(path).error());
  auto shown = run_memory_task("document read was cancelled", [&] {
    return read_vault_document(*path, asked->id, asked->section, asked->max_chars, context.vault);
  });
  if (!shown) return fail(std::move(shown).error());
  return text_result(fmt::format("# {}\n\n{}", shown->display_name, shown->body));
}

}  // namespace orv::mcp_server
