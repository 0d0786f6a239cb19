// The text and session-id readers of the brain loader; see readers.h.
#include "brain_loader/readers.h"

#include <fmt/format.h>

#include "brain_loader/loader.h"
#include "channel/utf8.h"
#include "project/output.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

constexpr std::string_view kMarker = "<!-- AGENT_ACTIONS";

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// One strategy's lines share the prefix of their kind and number.
struct StrategyLog {
  int number;
  void progress(std::string_view text) const {
    debug_note(fmt::format("🔍 [extract_session_id] Strategy {}: {}", number, text));
  }
  void miss(std::string_view text) const {
    debug_note(fmt::format("⚠️ [extract_session_id] Strategy {}: {}", number, text));
  }
  void success(std::string_view id) const {
    debug_note(fmt::format("✅ [extract_session_id] Strategy {}: SUCCESS - Extracted session_id: {}", number, id));
  }
};

// The end of every strategy that found a "session_id" member: a valid text
// is the id; anything else only ends this strategy.
std::optional<std::string> judge(const StrategyLog& log, const json& found) {
  if (!found.is_string()) {
    log.miss("session_id is not a string");
    return std::nullopt;
  }
  const std::string id = found.get<std::string>();
  log.progress(fmt::format("session_id value: '{}'", id));
  if (!valid_session_id(id)) {
    log.miss(fmt::format("session_id is invalid: '{}'", id));
    return std::nullopt;
  }
  log.success(id);
  return id;
}

std::optional<std::string> from_text(const json& value) {
  const StrategyLog log{1};
  auto text = tool_result_text(value);
  if (!text) {
    log.miss("No text found in content");
    return std::nullopt;
  }
  log.progress(fmt::format("Found text in content. Text length: {}, First 200 chars: {}", text->size(),
                           channel::first_scalars_view(*text, 200)));
  auto parsed = util::parse_json(*text);
  if (!parsed) {
    log.miss(fmt::format("Failed to parse text as JSON: {}. Text (first 200): {}", parsed.error().message(),
                         channel::first_scalars_view(*text, 200)));
    return std::nullopt;
  }
  log.progress("Successfully parsed text as JSON");
  const json* found = member(*parsed, "session_id");
  if (!found) {
    log.miss(fmt::format("No session_id field in parsed JSON. Keys: {}", some_member_names(*parsed)));
    return std::nullopt;
  }
  log.progress("Found session_id field in parsed JSON");
  return judge(log, *found);
}

std::optional<std::string> from_top(const json& value) {
  const StrategyLog log{2};
  log.progress("Checking for direct session_id field");
  const json* found = member(value, "session_id");
  if (!found) {
    log.miss("No direct session_id field");
    return std::nullopt;
  }
  log.progress("Found session_id field");
  return judge(log, *found);
}

std::optional<std::string> from_result(const json& value) {
  const StrategyLog log{3};
  log.progress("Checking for result.session_id");
  const json* result = member(value, "result");
  if (!result) {
    log.miss("No result field");
    return std::nullopt;
  }
  log.progress("Found result field");
  const json* found = member(*result, "session_id");
  if (!found) {
    log.miss("No session_id in result");
    return std::nullopt;
  }
  log.progress("Found session_id in result");
  return judge(log, *found);
}

std::optional<std::string> valid_text(const json* found) {
  if (!found || !found->is_string()) return std::nullopt;
  std::string id = found->get<std::string>();
  if (!valid_session_id(id)) return std::nullopt;
  return id;
}

std::optional<std::string> from_content_scan(const json& value) {
  const json* content = member(value, "content");
  if (!content || !content->is_array()) return std::nullopt;
  for (const json& item : *content) {
    if (auto id = valid_text(member(item, "session_id"))) return id;
    const json* text = member(item, "text");
    if (!text || !text->is_string()) continue;
    auto parsed = util::parse_json(text->get_ref<const std::string&>());
    if (!parsed) continue;
    if (auto id = valid_text(member(*parsed, "session_id"))) return id;
  }
  return std::nullopt;
}

}  // namespace

namespace workflow {
std::optional<std::size_t> has_agent_actions(std::string_view text) {
  const auto at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}
}  // namespace workflow

std::optional<std::string> json_session_id(const std::optional<json>& value) {
  if (!value) return std::nullopt;
  const json* found = member(*value, "session_id");
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool valid_session_id(std::string_view id) { return !id.empty() && id != "null" && id != "undefined"; }

std::optional<std::string> non_null_str(const std::optional<std::string>& text) {
  if (!text || !valid_session_id(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> tool_result_text(const json& result) {
  auto first_text = [](const json& holder) -> const json* {
    const json* content = member(holder, "content");
    if (!content || !content->is_array() || content->empty()) return nullptr;
    return member(content->front(), "text");
  };
  if (const json* text = first_text(result)) {
    // A first item with a "text" settles it, even when that is no string.
    if (!text->is_string()) return std::nullopt;
    return text->get<std::string>();
  }
  if (const json* inner = member(result, "result")) {
    if (const json* text = first_text(*inner); text && text->is_string()) return text->get<std::string>();
  }
  return std::nullopt;
}

Result<std::string> extract_session_id(const json& result) {
  if (debug_enabled()) {
    const std::string shown = indented_or_invalid(result);
    debug_note(fmt::format("🔍 [extract_session_id] Full response (first 500 chars): {}", channel::first_scalars_view(shown, 500)));
    if (result.is_object()) debug_note(fmt::format("🔍 [extract_session_id] Response keys: {}", member_names(result)));
  }
  if (auto id = from_text(result)) return *id;
  if (auto id = from_top(result)) return *id;
  if (auto id = from_result(result)) return *id;
  if (auto id = from_content_scan(result)) return *id;
  return fail(fmt::format("Failed to extract session_id from response. Response format: {}",
                          indented_or_invalid(result)));
}

bool debug_enabled() { return env::get("DEBUG").has_value(); }

void debug_note(std::string_view line) {
  if (debug_enabled()) project::print_error_text(fmt::format("{}\n", line));
}

std::string member_names(const json& object) {
  std::string out = "[";
  if (object.is_object()) {
    bool first = true;
    for (const auto& item : object.items()) {
      if (!first) out += ", ";
      first = false;
      out += fmt::format("\"{}\"", item.key());
    }
  }
  out += "]";
  return out;
}

std::string some_member_names(const json& value) {
  if (!value.is_object()) return "None";
  return fmt::format("Some({})", member_names(value));
}

std::string indented_or_invalid(const json& value) {
  try {
    return value.dump(2);
  } catch (const json::exception&) {
    return "invalid json";
  }
}

}  // namespace orv::brain_loader
