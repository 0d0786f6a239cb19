// Gathering the attention report's inputs; see attention_gather.h.
#include "heartbeat/attention_gather.h"

#include <limits>
#include <map>
#include <utility>

#include "mcp_call/tool_call.h"
#include "mcp_call/unwrap.h"
#include "db/database.h"
#include "loops/findings.h"
#include "loops/registry.h"
#include "user_time/time_text.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::heartbeat::attention {
namespace {

using nlohmann::json;

constexpr std::int64_t kCaptureFeedLimit = 100;
constexpr std::int64_t kContradictionFeedLimit = 10;
constexpr std::int64_t kPlannedLimit = 3;
constexpr std::int64_t kRunLimit = 4;
constexpr std::int64_t kFindingsListed = 32;
constexpr std::size_t kFindingsKept = 4;
constexpr std::int64_t kStaleWindowDays = 7;
constexpr std::int64_t kDefaultStaleDays = 14;
constexpr auto kCaptureWindow = std::chrono::seconds(604800);

// The items array of a feed answer; empty when missing or not an array.
const json& items_of(const json& answer) {
  static const json none = json::array();
  if (!answer.is_object()) return none;
  const auto it = answer.find("items");
  return it != answer.end() && it->is_array() ? *it : none;
}

std::string string_at(const json& element, const char* key) {
  if (!element.is_object()) return {};
  const auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<ContradictionItem> read_contradictions(const json& answer) {
  std::vector<ContradictionItem> out;
  for (const json& element : items_of(answer)) {
    ContradictionItem item{string_at(element, "slot"), string_at(element, "import_value"),
                           string_at(element, "native_value"), string_at(element, "import_scope"),
                           string_at(element, "native_scope")};
    if (!item.slot.empty()) out.push_back(std::move(item));
  }
  return out;
}

std::vector<AttentionFinding> user_findings(db::Database& core,
                                            const std::filesystem::path& project) {
  const auto registry = loops::registry::load(project);
  if (registry.empty()) return {};
  auto listed = loops::findings::list_open_findings(core, kFindingsListed);
  if (!listed) return {};
  std::vector<AttentionFinding> out;
  for (loops::LoopFinding& f : *listed) {
    if (out.size() == kFindingsKept) break;
    const auto declared = registry.find(f.loop_name);
    if (declared == registry.end() || declared->second.audience != "user") continue;
    out.push_back(AttentionFinding{std::move(f.severity), std::move(f.title), std::move(f.detail)});
  }
  return out;
}

// `from` + 7, held at the largest value.
std::int64_t window_end(std::int64_t from) {
  return from > std::numeric_limits<std::int64_t>::max() - kStaleWindowDays
             ? std::numeric_limits<std::int64_t>::max()
             : from + kStaleWindowDays;
}

}  // namespace

std::vector<CaptureSource> count_captures(const json& answer,
                                          std::chrono::system_clock::time_point now) {
  const auto cutoff = now - kCaptureWindow;
  std::vector<CaptureSource> sources;
  std::map<std::string, std::size_t> index;
  for (const json& element : items_of(answer)) {
    if (!element.is_object()) continue;
    const auto at = element.find("at");
    if (at != element.end() && at->is_string()) {
      const auto when =
          user_time::read_pattern(at->get_ref<const std::string&>(), "%Y-%m-%d %H:%M:%S");
      if (when && user_time::as_utc(*when) < cutoff) continue;
    }
    const std::string source = string_at(element, "source");
    if (source.empty()) continue;
    auto [slot, added] = index.try_emplace(source, sources.size());
    if (added) sources.push_back(CaptureSource{source, "", 0});
    CaptureSource& entry = sources[slot->second];
    ++entry.count;
    if (const auto title = element.find("title"); title != element.end() && title->is_string()) {
      entry.title = title->get<std::string>();
    }
  }
  order_capture_sources(sources);
  return sources;
}

std::optional<json> read_recall_output(std::string_view output) {
  const std::size_t brace = output.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  auto parsed = util::parse_json(output.substr(brace));
  if (!parsed) return std::nullopt;
  json value = mcp_call::unwrap_tool_result(*parsed);
  if (!value.is_object() || !value.contains("items")) return std::nullopt;
  return value;
}

std::optional<json> call_recall_feed(const std::filesystem::path& exe,
                                     const std::filesystem::path& project, std::string_view tool,
                                     const json& args) {
  auto out = mcp_call::call_tool_via_cli(exe, project, "orv-recall", tool, args.dump());
  if (!out) return std::nullopt;
  return read_recall_output(*out);
}

RecallFeed recall_feed(std::filesystem::path exe, std::filesystem::path project) {
  return [exe = std::move(exe), project = std::move(project)](std::string_view tool,
                                                              const json& args) {
    return call_recall_feed(exe, project, tool, args);
  };
}

Result<std::vector<PlannedMemory>> stale_planned_memories(db::Database& memory,
                                                          std::int64_t from_days,
                                                          std::int64_t to_days) {
  return memory.with([&](sqlite::Connection& c) -> Result<std::vector<PlannedMemory>> {
    auto st = c.prepare(
        "SELECT text, CAST(julianday('now') - julianday(created_at) AS INTEGER) AS age_days "
        "FROM memory_chunks WHERE archived = 0 AND invalid_at IS NULL AND superseded_at IS NULL "
        "AND chunk_tag = 'PLANNED' AND julianday('now') - julianday(created_at) >= ?1 "
        "AND julianday('now') - julianday(created_at) < ?2 ORDER BY created_at DESC LIMIT ?3");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(from_days, to_days, kPlannedLimit); !b) return fail(b.error());
    std::vector<PlannedMemory> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto text = st->read_text(0);
      auto age = st->read_int(1);
      if (text && age) out.push_back(PlannedMemory{std::move(*text), *age});
    }
    return out;
  });
}

Result<std::vector<AutomationRunSummary>> recent_automation_runs(db::Database& core) {
  return core.with([&](sqlite::Connection& c) -> Result<std::vector<AutomationRunSummary>> {
    auto st = c.prepare(
        "SELECT a.name, r.events_matched, CAST((julianday('now') - "
        "julianday(replace(substr(r.started_at,1,19),'T',' '))) * 24 AS INTEGER) "
        "FROM automation_runs r JOIN automations a ON a.id = r.automation_id "
        "WHERE r.events_matched > 0 AND r.success = 1 AND julianday('now') - "
        "julianday(replace(substr(r.started_at,1,19),'T',' ')) <= 1.0 "
        "ORDER BY r.id DESC LIMIT ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(kRunLimit); !b) return fail(b.error());
    std::vector<AutomationRunSummary> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto name = st->read_text(0);
      auto matched = st->read_int(1);
      auto hours = st->read_optional_int(2);
      if (name && matched && hours) {
        out.push_back(AutomationRunSummary{std::move(*name), *matched, hours->value_or(0)});
      }
    }
    return out;
  });
}

std::int64_t stale_status_days() {
  const auto value = env::get("ORV_MEMORY_STALE_STATUS_DAYS");
  return util::parse_i64(value ? std::optional<std::string_view>(*value) : std::nullopt)
      .value_or(kDefaultStaleDays);
}

AttentionInputs gather_attention(db::Database& core, db::Database* memory, const RecallFeed& feed,
                                 std::int64_t stale_days, const std::filesystem::path& project) {
  AttentionInputs in;
  if (auto answer =
          feed("feed_captures", json{{"limit", kCaptureFeedLimit}, {"source_glob", "capture:*"}})) {
    in.captures = count_captures(*answer, std::chrono::system_clock::now());
  }
  if (auto answer = feed("feed_contradictions", json{{"limit", kContradictionFeedLimit}})) {
    in.contradictions = read_contradictions(*answer);
  }
  if (memory != nullptr) {
    if (auto planned = stale_planned_memories(*memory, stale_days, window_end(stale_days))) {
      in.planned = std::move(*planned);
    }
  }
  if (auto runs = recent_automation_runs(core)) in.automation_runs = std::move(*runs);
  in.findings = user_findings(core, project);
  return in;
}

}  // namespace orv::heartbeat::attention
