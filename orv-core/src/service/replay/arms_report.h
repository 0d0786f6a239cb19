// The report of a replay-arms comparison: the result line, the position
// diagnostic (how often a single judgment picked whichever answer came
// first) and the JSON form. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/arms_pass.h"

namespace orv::replay::arms {

// Trials decided or tied needed before the comparison gives a number.
inline constexpr std::int64_t kMinJudged = 20;

// The one result line (no line end); `right` names the arm compared against.
std::string render_report(const ArmsReport& report, std::string_view right);

// The share (0..1) of single judgments naming an arm that named the one
// shown first; nothing when no judgment named an arm.
std::optional<double> position_bias(const std::vector<ArmTrial>& trials);

// The diagnostic lines, each ended, after an empty line; empty when no
// judgment named an arm.
std::string position_diagnostic(const ArmsReport& report, std::string_view right);

// The report as JSON, two-space indented, no line end.
std::string report_json(const ArmsReport& report);

}  // namespace orv::replay::arms
