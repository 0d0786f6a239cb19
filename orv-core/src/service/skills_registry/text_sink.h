// Where the skill modules (commands, proposer, review) write their reports:
// standard output on the command line, a text buffer when the worker or the
// scheduler runs them. A sink takes whole lines (each ending in "\n"); its
// error ends the report.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::skills_registry {

using TextSink = std::function<Status(std::string_view text)>;

// Writes `text` and a line end.
inline Status write_line(const TextSink& sink, std::string_view text) {
  std::string line(text);
  line += '\n';
  return sink(line);
}

// A sink that appends to `buffer`.
inline TextSink buffer_sink(std::string& buffer) {
  return [&buffer](std::string_view text) -> Status {
    buffer += text;
    return {};
  };
}

}  // namespace orv::skills_registry
