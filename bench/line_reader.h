// The next line a child writes to a pipe, for the benchmarks that speak to a
// server over standard input and output one line at a time.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

namespace orv::bench {

// The next line from `fd` without its line end, reading into `buffered` (what
// was read past the last line) as needed; nothing once the output has ended.
inline std::optional<std::string> next_line(int fd, std::string& buffered) {
  for (;;) {
    if (auto nl = buffered.find('\n'); nl != std::string::npos) {
      std::string line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      return line;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffered.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace orv::bench
