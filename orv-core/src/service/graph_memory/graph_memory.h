// `recipe compile --resolve-memory`: fills the "{@description}" references of
// a recipe text from the person's stored personal facts. The argument key
// before a reference says what kind of value it needs (address, handle,
// channel, link); the memory search of the description picks the deciding
// personal fact, and a value is substituted only when that fact holds
// exactly one candidate of the kind. Every reference yields one record.
//
// Runs on the caller's thread, one search per reference; no local fallback:
// without a daemon every search fails and is reported on standard error.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::graph_memory {

enum class ValueKind { channel, email, handle, url, unrecognised };

// One search result as read here.
struct MemoryHit {
  std::string chunk_id;
  std::string text;
  std::optional<std::string> chunk_tag;
  bool pinned = false;
};

// What happened to one reference.
struct MemoryResolution {
  std::string query;
  std::optional<std::string> arg_key;
  std::optional<std::string> value;
  std::optional<std::string> chunk_id;
  std::optional<std::string> unresolved_because;
  bool needs_confirm = false;
};

struct ResolvedText {
  std::string text;  // the recipe text with the filled references replaced
  std::vector<MemoryResolution> resolutions;  // one per reference, in order
};

// A memory search by query (at most 8 results): the result objects, best
// first, or the error text.
using Searcher = std::function<Result<std::vector<nlohmann::json>>(const std::string& query)>;

// The searcher over the daemon's search of `memory_db` (no archived facts,
// no date, principal or project filter, not the fast mode).
Searcher daemon_searcher(const std::filesystem::path& memory_db);

// Resolves every reference of `recipe_text` through `search`; a failed
// search writes "[graph-memory] search failed for <ref>: <error>" and a line
// feed to `err` and counts as no results. Never fails.
ResolvedText resolve_args_from_memory(std::string_view recipe_text, const Searcher& search,
                                      std::ostream& err);

// The same over the daemon's search of `memory_db`, reporting on std::cerr.
ResolvedText resolve_args_from_memory(std::string_view recipe_text,
                                      const std::filesystem::path& memory_db);

// The record as a JSON object; absent fields are left out, keys in byte order.
nlohmann::json resolution_json(const MemoryResolution& resolution);

// The hit of one result object; none when it has no string "chunk_id".
std::optional<MemoryHit> read_hit(const nlohmann::json& result);

// Pinned, or tagged PREF, USER or IDENTITY (any letter case).
bool is_personal(const MemoryHit& hit);

// The argument key written before the "{@" at `ref_start`, when there is one.
std::optional<std::string> arg_key_before(std::string_view text, std::size_t ref_start);

// The kind of value a key asks for (ASCII lower-cased, first rule wins).
ValueKind value_kind(std::string_view key);

// The candidate values of `kind` in `text`, in byte order, each once. Url
// candidates never hold a double quote, a backslash or a control character.
std::set<std::string> extract_candidates(std::string_view text, ValueKind kind);

}  // namespace orv::graph_memory
