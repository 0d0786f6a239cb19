// Failure counting and the trip of the breaker.
#include "automations/breaker.h"

#include <fmt/format.h>

#include <cstdio>

#include "automations/extract_events.h"
#include "automations/run_automation.h"
#include "automations/run_records.h"
#include "gateway/base_url.h"
#include "loops/findings.h"
#include "scheduler/gateway_endpoints.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::automations {
namespace {

using json = nlohmann::json;

// Counts an automation's failed runs and pauses it once they reach the limit. handle_failed_run is
// the entry: it records the run, raises the stored count and either prints a line or hands over to
// trip. trip disables the automation, then sends the chat message if the automation posts to chat,
// and records a finding with the same text. The count is kept in the database and not here, and no
// error is returned to the caller.
constexpr std::int64_t kDefaultLimit = 10;
constexpr std::uint64_t kChatTimeoutSecs = 10;

// Adds no line end, so the callers' texts carry their own. The text is not a format string, so a
// percent sign in an error message is printed as it is.
void line(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Unreadable JSON, a trigger that is not an object and a missing or non-text member all give an
// empty string. breaker_message then chooses the hint that names no integration.
std::string trigger_integration(const std::string& trigger_json) {
  auto trigger = util::parse_json(trigger_json);
  if (!trigger || !trigger->is_object()) return {};
  const auto it = trigger->find("integration");
  return it != trigger->end() && it->is_string() ? it->get<std::string>() : std::string{};
}

void send_breaker_message(const std::filesystem::path& root, const RunInput& input, const std::string& text) {
  const json body{{"message", text},
                  {"conversationId", fmt::format("workbench:automation:{}", input.id)},
                  {"system_only", true},
                  {"role", "system"}};
  const auto reply = scheduler::post_gateway(gateway::base_url(project::Root{root}),
                                             scheduler::gateway_path::automation_emit, compact_json(body),
                                             scheduler::scheduler_secret(), kChatTimeoutSecs);
  // A failed post is just printed, so trip goes on to record the finding.
  if (!reply.response.ok())
    line(fmt::format("[automations] breaker message for automation {} failed: {}\n", input.id,
                     reply.response.message));
}

// The automation is disabled first, so no trouble with the messages can delay the pause. The
// finding does not depend on `post_to_chat`, so an automation that is silent in chat leaves one as
// well.
void trip(db::Database& db, const std::filesystem::path& root, const RunInput& input, const std::string& error,
          std::int64_t count, std::int64_t limit) {
  (void)auto_disable_automation(db, input.id);
  line(fmt::format("[automations] {} auto-disabled after {} consecutive failures (last error: {})\n",
                   input.name, count, error));
  const std::string integration = trigger_integration(input.trigger_json);
  const std::string message = breaker_message(input.name, count, error, integration);
  if (input.post_to_chat) send_breaker_message(root, input, message);
  loops::LoopFinding finding;
  finding.loop_name = std::string(kBreakerLoop);
  finding.subject = breaker_subject(input.id);
  finding.bucket = breaker_bucket(input.id);
  finding.severity = "warn";
  finding.title = fmt::format("\"{}\" is paused after {} failed runs", input.name, count);
  finding.detail = message;
  const json evidence{{"automation_id", input.id},
                      {"consecutive_failures", count},
                      {"breaker_limit", limit},
                      {"last_error", error},
                      {"integration", integration}};
  if (auto recorded = loops::findings::upsert_finding(db, finding, evidence); !recorded)
    line(fmt::format("[automations] breaker finding for {} rejected: {}\n", input.name,
                     recorded.error().message()));
}

}  // namespace

// Read again at each failure, so a changed value counts from the next one. Text that is not a
// number or is below 1 gives the default: "3" means 3 and "0" means 10. A limit of 0 would pause
// an automation at its first failure.
std::int64_t breaker_limit() {
  const auto text = env::get("ORV_AUTOMATION_BREAKER_LIMIT");
  const auto value = util::parse_i64(text);
  return value && *value >= 1 ? *value : kDefaultLimit;
}

std::string breaker_message(std::string_view name, std::int64_t failures, std::string_view error,
                            std::string_view integration) {
  const std::string hint =
      integration.empty()
          ? std::string("Fix the trigger, then Resume it under Activity \u203a Automations.")
          : fmt::format("Re-authorize **{}** under Apps, then Resume it under Activity \u203a Automations.",
                        integration);
  return fmt::format("\u23f8 Paused \"{}\" after {} failed runs. Last error: {}. {}", name, failures, error, hint);
}

void handle_failed_run(db::Database& db, const std::filesystem::path& root, const RunInput& input,
                       const std::string& started_at, const std::string& error) {
  // The run is recorded before the counting, so it is in the history even when the count cannot be
  // stored.
  record_run(db, input.id, started_at, std::nullopt, std::nullopt, 0, false, error);
  const std::int64_t limit = breaker_limit();
  auto count = record_automation_failure(db, input.id, error, input.interval_minutes);
  // Without a count there is nothing to compare with the limit, so the failure is printed and the
  // automation stays enabled.
  if (!count) {
    line(fmt::format("[automations] {} failed: {}\n", input.name, error));
    return;
  }
  // With a limit of 3 the first two failures print (1/3) and (2/3) and the third trips. A count
  // already above a lowered limit trips as well, because the test is not for equality.
  if (*count < limit) {
    line(fmt::format("[automations] {} failed ({}/{}): {}\n", input.name, *count, limit, error));
    return;
  }
  trip(db, root, input, error, *count, limit);
}

}  // namespace orv::automations
