// Arguments that name a file, or "-" for standard input, and the next run
// of a schedule as the person reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"
#include "util/error.h"

namespace orv::cli {

// All of standard input when `argument`, trimmed, is exactly "-"; else the
// file named by `argument` as given (blanks kept). Text that is not UTF-8
// and read failures are errors, returned unchanged.
Result<std::string> read_text_arg(std::string_view argument);

// Nothing without an instant. In the zone named "UTC" the instant reads
// "%a %Y-%m-%d %H:%M UTC"; in any other zone its local reading there,
// "%a %Y-%m-%d %H:%M" without a suffix.
std::optional<std::string> format_next_run(std::optional<user_time::UtcDateTime> at,
                                           const user_time::UserZone& zone);

}  // namespace orv::cli
