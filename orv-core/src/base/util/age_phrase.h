// How old something is, in the words the reports and findings use ("45
// days", "6 months", "over a year", "3 years"). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace orv::util {

// "{n} days" below 60 days; "{n} months" below 365, n = days / 30; "over a
// year" below 730; then "{n} years", n = days / 365 (divisions drop the
// remainder). A negative age reads as its days.
std::string age_phrase(std::int64_t days);

}  // namespace orv::util
