// Line checks over a command's printed output.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orv::testing {

// Whether `lines` appear in `text` in this order, each as a whole line
// (other lines may stand between them).
inline ::testing::AssertionResult has_lines_in_order(const std::string& text,
                                                     const std::vector<std::string>& lines) {
  std::istringstream in(text);
  std::string line;
  std::size_t next = 0;
  while (next < lines.size() && std::getline(in, line))
    if (line == lines[next]) ++next;
  if (next == lines.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing line \"" << lines[next] << "\" in:\n" << text;
}

}  // namespace orv::testing
