// The scope filter's JSON forms and the scope it gives a recall; see
// scope_filter.h.
#include "daemon/scope_filter.h"

#include <map>
#include <nlohmann/json.hpp>

#include "channel/json_depth.h"
#include "project/gateway_db_path.h"
#include "db/database.h"

namespace orv::daemon {
namespace {

using KeyCounts = std::map<std::string, int, std::less<>>;

// A null counts means the caller holds an already parsed value, where repeated keys can no longer
// be seen, so the key passes. With counts, a key written twice is refused.
bool once(const KeyCounts* counts, std::string_view key) {
  if (!counts) return true;
  auto it = counts->find(key);
  return it != counts->end() && it->second == 1;
}

// An empty array passes, so a filter with no surfaces is valid here and is dealt with in
// recall_scope.
bool all_strings(const nlohmann::json& list) {
  if (!list.is_array()) return false;
  for (const auto& item : list)
    if (!item.is_string()) return false;
  return true;
}

// Tries the forms in a fixed order: a string, then "surfaces", then "conversation_id". An object
// with both keys valid becomes Surfaces; if "surfaces" is malformed or repeated, "conversation_id"
// still gets its turn. Other keys are ignored.
Result<ScopeFilter> shape(const nlohmann::json& v, const KeyCounts* counts) {
  if (v.is_string()) return ScopeFilter{ScopeFilter::Named{v.get<std::string>()}};
  if (v.is_object()) {
    if (auto it = v.find("surfaces");
        it != v.end() && once(counts, "surfaces") && all_strings(*it)) {
      ScopeFilter::Surfaces out;
      for (const auto& s : *it) out.surfaces.push_back(s.get<std::string>());
      return ScopeFilter{std::move(out)};
    }
    if (auto it = v.find("conversation_id");
        it != v.end() && once(counts, "conversation_id") && it->is_string())
      return ScopeFilter{ScopeFilter::Conversation{it->get<std::string>()}};
  }
  return fail(std::string(continuity::kScopeFilterMismatch));
}

}  // namespace

Result<ScopeFilter> read_scope_filter(const nlohmann::json& value) { return shape(value, nullptr); }

Result<ScopeFilter> read_scope_filter_text(std::string_view json_text) {
  KeyCounts counts;
  auto count_top_keys = [&](int depth, nlohmann::json::parse_event_t event,
                            nlohmann::json& parsed) {
    // Depth 1 is the outermost object, so a "surfaces" key nested deeper is not counted. Counting
    // happens during the parse because the finished object keeps one entry per key.
    if (event == nlohmann::json::parse_event_t::key && depth == 1)
      ++counts[parsed.get<std::string>()];
    return true;
  };
  // The key count needs the parser's own callback, so the nesting bound that
  // util::parse_json holds is checked here first.
  if (!channel::json_nesting_within(json_text))
    return fail(std::string(continuity::kScopeFilterMismatch));
  auto value = nlohmann::json::parse(json_text, count_top_keys, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value, and it gets the same
  // message as a wrong shape.
  if (value.is_discarded()) return fail(std::string(continuity::kScopeFilterMismatch));
  return shape(value, &counts);
}

std::optional<std::string> recall_scope(const std::optional<ScopeFilter>& filter,
                                        const std::filesystem::path& project_root) {
  if (!filter) return std::nullopt;
  if (const auto* s = std::get_if<ScopeFilter::Surfaces>(&filter->value)) {
    // An empty list gives no scope, the same result as no filter, and front() below needs at least
    // one element. Of several surfaces the first alone counts: ["a","b"] gives
    // "workbench:surface:a".
    if (s->surfaces.empty()) return std::nullopt;
    return "workbench:surface:" + s->surfaces.front();
  }
  const auto* c = std::get_if<ScopeFilter::Conversation>(&filter->value);
  // A Named filter ends here and sets no scope.
  if (!c) return std::nullopt;

  // Any failure on the way restricts to the conversation itself: a filter
  // that cannot be checked must not widen the recall.
  std::string own = c->conversation_id;
  auto path = project::gateway_db_path(project_root);
  if (!path) return own;
  std::error_code ec;
  // The error_code overload returns false on a file system error where the other would throw, so
  // that case also falls back to the conversation.
  if (!std::filesystem::is_regular_file(*path, ec)) return own;
  auto gateway = db::open_immutable_connection(path->string());
  if (!gateway) return own;
  auto mode = (*gateway)->with([&](db::Connection& conn) {
    return conn.query_optional_text(
        "SELECT COALESCE(scope_filter_mode, 'all') FROM gateway_conversations WHERE id = ?1",
        c->conversation_id);
  });
  // Lifting the restriction takes a query that succeeded, a value and the exact text "all"; a
  // stored NULL counts as "all" through the COALESCE. Any other outcome keeps the conversation's
  // own id as the scope.
  if (mode && *mode && **mode == "all") return std::nullopt;
  return own;
}

}  // namespace orv::daemon
