// The keyword half of routing and the intent commands typed in plain
// language (show, add, remove a mapping). Answers travel as the error's
// text; callers tell them from failures by their opening marker.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain_loader/intent_records.h"
#include "brain_loader/intent_select.h"
#include "brain_loader/list_filters.h"
#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "db/database.h"
#include "db/routing_records.h"
#include "util/text.h"

namespace orv::brain_loader {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text after the first `marker`, up to a second one if there is one.
std::string_view after_marker(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  if (at == std::string_view::npos) return {};
  auto rest = text.substr(at + marker.size());
  return rest.substr(0, rest.find(marker));
}

std::string remove_all(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
  return text;
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// A whole text as a signed 32-bit decimal with an optional sign.
std::optional<std::int32_t> read_i32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr std::string_view kInvalidAdd =
    "❌ **INVALID FORMAT**: Use 'add intent mapping: keyword → server::tool priority X'";

Result<std::string> list_answer(db::Database& db, std::string_view lowered) {
  auto rows = list_intent_mappings(db);
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::string("📋 **INTENT MAPPINGS**: No intent mappings found.");
  std::vector<const IntentMappingRow*> shown;
  if (contains(lowered, "docker")) {
    shown = mappings_with_docker_servers(*rows);
  } else if (contains(lowered, "browser") || contains(lowered, "console")) {
    shown = mappings_with_browser_servers(*rows);
  } else if (contains(lowered, "system") || contains(lowered, "monitor")) {
    shown = mappings_with_monitor_servers(*rows);
  } else {
    for (const auto& row : *rows) shown.push_back(&row);
  }
  std::string answer = fmt::format("📋 **INTENT MAPPINGS** ({} total)\n", shown.size());
  for (const auto* row : shown)
    answer += fmt::format("• {} → {}::{} (priority: {})\n", row->keyword, row->server_name,
                          row->tool_name, row->priority);
  answer +=
      "\n💡 **USAGE EXAMPLES**:\n"
      "• qo \"cpu\" → uses cpu intent mapping\n"
      "• qo \"console errors\" → uses console/error intent mappings\n"
      "• qo \"docker search\" → uses docker intent mappings\n";
  return answer;
}

std::string add_answer(db::Database& db, std::string_view lowered) {
  auto pieces = split_all(after_marker(lowered, "add intent"), "→");
  if (pieces.size() != 2) return std::string(kInvalidAdd);
  const std::string keyword(util::trim(remove_all(std::string(pieces[0]), "mapping:")));
  const std::string_view second = util::trim(pieces[1]);
  std::int32_t priority = 1;
  std::string_view target = second;
  if (auto at = second.find("priority"); at != std::string_view::npos) {
    priority = read_i32(util::trim(after_marker(second, "priority"))).value_or(1);
    target = util::trim(second.substr(0, at));
  }
  const auto colons = target.find("::");
  if (colons == std::string_view::npos) return std::string(kInvalidAdd);
  const std::string_view server = util::trim(target.substr(0, colons));
  const std::string_view tool = util::trim(target.substr(colons + 2));
  if (auto stored = db::add_intent_mapping(db, keyword, server, tool, priority); !stored)
    return fmt::format("❌ **ERROR ADDING MAPPING**: {}", stored.error().chain());
  return fmt::format("✅ **ADDED INTENT MAPPING**: {} → {}::{} (priority: {})", keyword, server,
                     tool, priority);
}

std::string remove_answer(db::Database& db, std::string_view lowered) {
  std::string keyword = remove_all(std::string(after_marker(lowered, "remove intent")), "mapping:");
  keyword = std::string(util::trim(remove_all(std::move(keyword), ":")));
  if (keyword.empty()) return "❌ **INVALID FORMAT**: Use 'remove intent mapping: keyword'";
  if (auto deleted = delete_intent_mapping(db, keyword); !deleted)
    return fmt::format("❌ **ERROR REMOVING MAPPING**: {}", deleted.error().chain());
  return fmt::format("✅ **REMOVED INTENT MAPPING**: '{}'", keyword);
}

void note_matches(const std::vector<IntentMatch>& matches) {
  if (!debug_enabled()) return;
  debug_note(
      fmt::format("🔍 **INTENT DETECTION**: Found {} server-tool pairs (scored)", matches.size()));
  for (const auto& m : matches) {
    if (m.tool_parameters)
      debug_note(fmt::format("   • {}::{} (kw: {}, conf: {:.2f}, params: {}, phase: {})",
                             m.server_name, m.tool_name, m.keyword, m.confidence,
                             *m.tool_parameters, m.execution_phase));
    else
      debug_note(fmt::format("   • {}::{} (kw: {}, conf: {:.2f}, phase: {})", m.server_name,
                             m.tool_name, m.keyword, m.confidence, m.execution_phase));
  }
}

}  // namespace

Result<std::vector<IntentMatch>> BrainLoader::handle_intent_command(std::string_view query,
                                                                    bool read_only) {
  db::Database& db = *db_;
  const std::string lowered = util::to_lower(query);

  if (contains(lowered, "intent") &&
      (contains(lowered, "list") || contains(lowered, "show") || contains(lowered, "available"))) {
    auto answer = list_answer(db, lowered);
    if (!answer) return fail(std::move(answer).error());
    return fail(std::move(*answer));
  }
  if (!read_only && contains(lowered, "add intent")) return fail(add_answer(db, lowered));
  if (!read_only && contains(lowered, "remove intent")) return fail(remove_answer(db, lowered));

  // A failed read is no match: the sentence then gets the no-match answer.
  auto rows = match_intent_mappings(db, lowered);
  auto matches = rows ? rank_keyword_rows(*rows, lowered) : std::vector<IntentMatch>{};
  if (matches.empty()) {
    std::vector<std::string> keywords;
    if (auto listed = list_intent_keywords(db))
      for (auto& [keyword, server] : *listed) keywords.push_back(std::move(keyword));
    return fail(
        fmt::format("No intent found for query: '{}'\nAvailable keywords: {}\nUse: qo intent list",
                    query, fmt::join(keywords, ", ")));
  }
  note_matches(matches);
  return matches;
}

}  // namespace orv::brain_loader
