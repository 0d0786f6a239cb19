// Event extraction from a trigger's output.
#include "automations/extract_events.h"

#include <span>

#include "automations/event_identity.h"
#include "mcp_call/unwrap.h"
#include "util/json.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::automations {
namespace {

using json = nlohmann::json;

// Empty segments are kept: "a..b" gives "a", "" and "b", and an empty path gives one empty
// segment. The result is thus never empty, which by_id_path needs for back(). The views point into
// `path`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = path.find('.');
    out.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    path.remove_prefix(dot + 1);
  }
}

// The value the leading segments lead to, or null when the walk ends early.
const json* walk(const json& from, std::span<const std::string_view> segments) {
  const json* at = &from;
  for (std::string_view segment : segments) {
    if (at->is_object()) {
      const auto it = at->find(segment);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      // A segment is read as an index only when the value reached is an array; under an object "0"
      // is an ordinary member name.
      const auto index = util::parse_u64(segment);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[static_cast<std::size_t>(*index)];
    } else {
      return nullptr;
    }
  }
  return at;
}

std::vector<AutomationEvent> by_id_path(const json& result, std::string_view path) {
  const auto segments = split_dots(path);
  const std::string_view member = segments.back();
  // With a one-segment path such as "ref" no leading segments remain, so the result itself must be
  // the list.
  const json* list = walk(result, std::span(segments).first(segments.size() - 1));
  std::vector<AutomationEvent> events;
  if (!list || !list->is_array()) return events;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    const auto it = element.find(member);
    if (it == element.end()) continue;
    // Any kind of value serves as an id here: a null becomes the text "null" and makes an event,
    // though the default rule passes nulls over. Only an empty text is dropped.
    std::string id = it->is_string() ? it->get<std::string>() : compact_json(*it);
    if (!id.empty()) events.push_back({std::move(id), element});
  }
  return events;
}

std::vector<AutomationEvent> by_default_ids(const json& list) {
  std::vector<AutomationEvent> events;
  for (const json& element : list)
    if (auto id = event_identity(element)) events.push_back({std::move(*id), element});
  return events;
}

std::vector<AutomationEvent> by_default_rule(const json& result) {
  if (result.is_array()) return by_default_ids(result);
  if (!result.is_object()) return {};
  for (const char* name : {"items", "results", "issues", "data", "rows", "records"}) {
    const auto it = result.find(name);
    if (it == result.end() || !it->is_array()) continue;
    // A list without ids does not end the search: {"items":[1,2],"records":[{"key":"k"}]} goes on
    // to "records" and gives "k".
    if (auto events = by_default_ids(*it); !events.empty()) return events;
  }
  return {};
}

}  // namespace

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse_tool_output(std::string_view output) {
  auto start = output.find('{');
  if (start == std::string_view::npos) start = output.find('[');
  if (start != std::string_view::npos) {
    if (auto parsed = util::parse_json(output.substr(start))) return std::move(*parsed);
    // A brace inside a line before the result (the `call` command's own
    // "Generated parameters: {}" line, say) would hide it: the result is
    // then the rest of the output from the first later line that opens a
    // JSON value and reads whole.
    for (auto at = output.find('\n', start); at != std::string_view::npos; at = output.find('\n', at + 1)) {
      // After a newline that ends the output the rest is empty and fails both prefix tests, so the
      // loop simply ends.
      const std::string_view rest = output.substr(at + 1);
      if (!rest.starts_with('{') && !rest.starts_with('[')) continue;
      if (auto parsed = util::parse_json(rest)) return std::move(*parsed);
    }
  }
  return json(util::to_valid_utf8(output));
}

// Object members are written in sorted order, so {"b":1,"a":2} and {"a":2,"b":1} share an id, and
// an unchanged result is recognised on the next poll.
std::string hashed_event_id(const json& value) {
  return "hash:" + util::sha256_hex(compact_json(value)).substr(0, 16);
}

ExtractedEvents extract_events(std::string_view output, const std::optional<std::string>& event_id_path) {
  ExtractedEvents out;
  out.unwrapped = mcp_call::unwrap_tool_result(parse_tool_output(output));
  if (event_id_path) out.events = by_id_path(out.unwrapped, *event_id_path);
  // A path that finds nothing falls through to the default rule and then to the hash, so there is
  // at least one event, even for {"items":[]}.
  if (out.events.empty()) out.events = by_default_rule(out.unwrapped);
  if (out.events.empty()) out.events.push_back({hashed_event_id(out.unwrapped), out.unwrapped});
  return out;
}

}  // namespace orv::automations
