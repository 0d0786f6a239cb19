// The current time as a stored time text and as Unix seconds, read from the
// system clock at each call. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orv::time_util {

// The current UTC time, "%Y-%m-%d %H:%M:%S": the form every stored instant
// takes.
std::string now_utc_string();
// The same function under the name older callers use; the text is UTC too.
inline std::string now_local_string() { return now_utc_string(); }

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 when the clock reads
// earlier than that.
std::uint64_t unix_now();
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);

// "%Y-%m-%d %H:%M:%S" of an instant in UTC.
std::string utc_string(std::chrono::system_clock::time_point at);

}  // namespace orv::time_util
