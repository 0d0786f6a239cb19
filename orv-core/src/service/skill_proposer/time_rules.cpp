// Time placeholders and the read-only reading of tool names; see time_rules.h.
#include "skill_proposer/time_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tokenizer/regex.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

using nlohmann::json;

// The whole text a date, or a date and time; group 1 the hour, group 2 the
// minute. \A and \z bind the whole text (Oniguruma's ^ and $ are line
// anchors); \d takes any Unicode decimal digit.
constexpr std::string_view kDatePattern =
    R"(\A\d{4}-\d{2}-\d{2}(?:T(\d{2}):(\d{2}):\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)?\z)";

const tokenizer::Regex& date_pattern() {
  // A function-local static is initialized once, on the first call and thread-safely, so every
  // later search shares the one compiled pattern.
  static const tokenizer::Regex re = [] {
    auto compiled = tokenizer::Regex::compile(kDatePattern);
    if (!compiled) {
      std::fprintf(stderr, "skill proposer date pattern: %s\n", compiled.error().message().c_str());
      // The pattern is a constant, so a compile error depends on no caller's input and there is no
      // result to hand back.
      std::abort();
    }
    return std::move(*compiled);
  }();
  return re;
}

// Entries of both lists must be lower case, since is_read_only_tool lower-cases the name before it
// compares.
constexpr std::array<std::string_view, 23> kMutationWords = {
    "create", "send",  "update", "delete", "remove", "post",     "write",   "put",
    "patch",  "add",   "set",    "insert", "move",   "archive",  "draft",   "reply",
    "edit",   "upload", "schedule", "cancel", "approve", "merge", "close"};

constexpr std::array<std::string_view, 14> kReadWords = {
    "get",   "list",     "search", "read", "fetch", "show",   "find",
    "query", "lookup", "describe", "view", "info",  "status", "check"};

template <std::size_t N>
bool holds_any(std::string_view name, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
}

}  // namespace

std::optional<std::string_view> time_placeholder(std::string_view text) {
  // The pattern runs on valid UTF-8 only; other bytes are no date anyway.
  if (!util::is_valid_utf8(text)) return std::nullopt;
  const auto groups = date_pattern().search(text);
  if (!groups) return std::nullopt;
  const auto& hour_span = (*groups)[1];
  const auto& minute_span = (*groups)[2];
  // Both groups sit inside the optional time part, so "2025-03-01" matches with neither set. The
  // returned views point at string literals and stay valid after `text` is gone.
  if (!hour_span || !minute_span) return "{{TODAY}}";
  const auto part = [&](const tokenizer::Span& span) {
    return text.substr(span.first, span.second - span.first);
  };
  const std::string_view hour = part(*hour_span);
  const std::string_view minute = part(*minute_span);
  // Only hour and minute decide: "00:00:59+02:00" is still the day's start, and the zone is not
  // applied. "24:00" equals neither pair and falls through to NOW.
  if (hour == "00" && minute == "00") return "{{TODAY_START}}";
  if (hour == "23" && minute == "59") return "{{TODAY_END}}";
  return "{{NOW}}";
}

// Recurses once per nesting level and builds new containers, so the input stays untouched.
// Numbers, booleans and null come back as plain copies.
json replace_times_with_placeholders(const json& value) {
  if (value.is_string()) {
    if (auto placeholder = time_placeholder(value.get_ref<const std::string&>()))
      return json(std::string(*placeholder));
    return value;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const json& element : value) out.push_back(replace_times_with_placeholders(element));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = replace_times_with_placeholders(it.value());
    return out;
  }
  return value;
}

bool is_read_only_tool(std::string_view tool_name) {
  const std::string name = util::to_lower(tool_name);
  // Mutation words are tested first because a name can hold both kinds: "get_settings" holds "get"
  // and "set" and must not count as read-only. A name with neither kind also ends as false.
  if (holds_any(name, kMutationWords)) return false;
  return holds_any(name, kReadWords);
}

}  // namespace orv::skill_proposer
