// One diagnostic line on standard error, written in one call so that lines
// of concurrent threads never interleave; and the text of a lock that a
// failed holder left broken. Thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orv::memory {

// What a caller of a broken lock is told, after its own words.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// `text` and a line feed on standard error, flushed.
inline void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orv::memory
