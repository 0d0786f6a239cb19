// The notify kind (a text or a check-in through the gateway's notify
// endpoint), the reading of that endpoint's answer, and the grading of a run
// that produced output and may have been delivered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::scheduler {

// What a notify payload asks for: the trimmed text and whether it is a
// check-in.
struct NotifyRequest {
  std::string text;
  bool checkin = false;
};
NotifyRequest read_notify_payload(std::string_view payload);

// The JSON body posted for a request; `scheduled_for` is the task's stored
// next run, which gives "reminder_id" "{task id}:{minute}".
std::string notify_body(const NotifyRequest& request, std::int64_t task_id,
                        const std::optional<std::string>& scheduled_for);

struct NotifyOutcome {
  std::optional<std::string> message;
  std::optional<std::string> delivered_to;
  std::string status;
  std::optional<bool> delivery_ok;
};

NotifyOutcome post_notify(std::string_view base_url, const std::optional<std::string>& secret,
                          std::string body, bool checkin, std::uint64_t timeout_secs);

// 30 s for a notification; for a check-in ORV_CHECKIN_TIMEOUT_SECS (its
// value given here) cleaned as a schedule text, at least 30, else 150.
std::uint64_t checkin_timeout_secs(bool checkin, const std::optional<std::string>& value);

struct GradedOutcome {
  std::string status;
  std::optional<std::string> reason;
};
GradedOutcome grade_outcome(std::string_view message, bool produced_output,
                            std::int64_t output_chars, std::optional<bool> delivery);

}  // namespace orv::scheduler
