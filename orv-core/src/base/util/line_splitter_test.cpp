// Tests of the bounded line splitter: lines across chunks, the limit's
// boundary, the two reports of a dropped line, and a sink that fails.
#include "util/line_splitter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orv::util {
namespace {

// The events of `chunks` then the end of input, as "L:<line>", "OVER" and "END".
std::vector<std::string> events(std::size_t limit, const std::vector<std::string>& chunks) {
  BoundedLineSplitter splitter(limit);
  std::vector<std::string> out;
  const BoundedLineSplitter::Sink sink = [&](const BoundedLineSplitter::Event& e) -> Status {
    using Kind = BoundedLineSplitter::Event::Kind;
    out.push_back(e.kind == Kind::Line       ? "L:" + std::string(e.line)
                  : e.kind == Kind::Overflow ? std::string("OVER")
                                             : std::string("END"));
    return {};
  };
  for (const auto& c : chunks) EXPECT_TRUE(splitter.push(c, sink));
  EXPECT_TRUE(splitter.finish(sink));
  return out;
}

TEST(BoundedLineSplitter, LinesLimitAndDroppedLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
  } cases[] = {
      {"lines across chunks, kept as they are", {"a\nb", "c\r\n", "", "\n", " d"},
       {"L:a", "L:bc\r", "L:", "L: d"}},
      {"no input", {}, {}},
      // The limit is 4 here.
      {"a line at the limit, whole or in pieces", {"12", "34\n1234\n"}, {"L:1234", "L:1234"}},
      {"one byte over, then a line that survives", {"12", "345", "6\nok\n"}, {"OVER", "END", "L:ok"}},
      {"over and ended in one chunk", {"12345\n"}, {"OVER", "END"}},
      {"over at the end of input", {"ok\n12345"}, {"L:ok", "OVER", "END"}},
      {"a partial line is kept for the end of input", {"ab"}, {"L:ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(events(4, c.chunks), c.events) << c.name;
}

TEST(BoundedLineSplitter, TheFirstSinkErrorStopsTheSplit) {
  BoundedLineSplitter splitter(4);
  std::vector<std::string> seen;
  const BoundedLineSplitter::Sink sink = [&](const BoundedLineSplitter::Event& e) -> Status {
    seen.emplace_back(e.line);
    return fail("closed");
  };
  EXPECT_FALSE(splitter.push("a\nb\n", sink));
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  seen.clear();
  // Stopped at the report of an overlong line, before its end is reported.
  BoundedLineSplitter over(4);
  EXPECT_FALSE(over.push("12345\n", sink));
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace orv::util
