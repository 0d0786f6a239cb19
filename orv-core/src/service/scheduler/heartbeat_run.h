// The pieces of the heartbeat kind (run_heartbeat_task, kinds.h) that stand
// on their own: the readings of its switches and the active-hours window,
// and the prompt's fixed parts. Pure, except where a function says it reads
// the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::scheduler {

// ORV_HEARTBEAT_ENABLED's value: on only at "1" or "true" in any letter case.
bool heartbeat_enabled_value(std::optional<std::string_view> value);
// ORV_HEARTBEAT_OFF's value: on only at "1".
bool heartbeat_off_value(std::optional<std::string_view> value);
// A heartbeat setting read as unsigned: an optional "+" and decimal digits
// within 32 bits, nothing else; otherwise `fallback`.
std::uint32_t heartbeat_u32_value(std::optional<std::string_view> value, std::uint32_t fallback);

// ORV_HEARTBEAT_ACTIVE_HOURS as used: trimmed, "09:00-17:00" when unset or blank.
std::string active_hours_value(std::optional<std::string_view> value);
// Whether `hour` (0 to 23) is inside `window` ("start-end", minutes
// ignored; a window that does not split into exactly two pieces at "-" puts
// no limit; start > end wraps past midnight; an equal start and end is
// never inside).
bool inside_active_hours(std::string_view window, unsigned hour);

// The fixed prompt of a first heartbeat for a brand-new person.
std::string_view onboarding_prompt();
// "[Heartbeat | Lens: {lens} | Run: {run}]", a blank line, the directive, a
// blank line, "---", a blank line and the pre-flight block.
std::string heartbeat_prompt(std::string_view lens, std::int64_t run, std::string_view directive,
                             std::string_view preflight);
// "Still watching. Nothing new since last run. Next: {lens} lens."
std::string idle_pulse_text(std::string_view next_lens);

// Test seam: the pause before the retried post (5 s unless set).
// Process-wide; for tests only.
void set_heartbeat_retry_pause_for_testing(std::chrono::milliseconds pause);

}  // namespace orv::scheduler
