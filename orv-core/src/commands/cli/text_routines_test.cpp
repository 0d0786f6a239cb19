// The command-line text and the blank-means-absent reading.
#include "cli/text_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::cli {
namespace {

TEST(InvocationText, GivenTextOrTheProcessArguments) {
  EXPECT_EQ(invocation_text("server add x"), "server add x");
  EXPECT_EQ(invocation_text(""), "");

  // Without one: this test process's own arguments after its name, as the
  // test framework saw them.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  std::string expected;
  for (std::size_t i = 1; i < argv.size(); ++i) expected += (i > 1 ? " " : "") + argv[i];
  EXPECT_EQ(invocation_text(std::nullopt), expected);
}

TEST(NonEmpty, BlankMeansAbsent) {
  EXPECT_EQ(non_empty(std::nullopt), std::nullopt);
  EXPECT_EQ(non_empty(""), std::nullopt);
  EXPECT_EQ(non_empty(" \t \n"), std::nullopt);
  EXPECT_EQ(non_empty("\xE2\x80\x83"), std::nullopt);  // an em space
  EXPECT_EQ(non_empty(" x "), " x ");
  EXPECT_EQ(non_empty("0"), "0");
}

}  // namespace
}  // namespace orv::cli
