// Tests of the context wrapper and the exact wording of every message.
#include "util/errctx.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orv::errctx {
namespace {

TEST(ErrCtx, SuccessPassesThroughWithoutFormatting) {
  int calls = 0;
  auto msg = [&] {
    ++calls;
    return std::string("never");
  };
  Result<int> r = with_context(Result<int>(42), msg);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);

  Status s = with_context(Status{}, msg);
  EXPECT_TRUE(s.has_value());
  EXPECT_EQ(calls, 0);
}

TEST(ErrCtx, FailureGetsMessageWithCauseBeneath) {
  Result<std::string> inner = fail(Error("disk on fire").context("open /x"));
  auto r = with_context(std::move(inner), [] { return read("/etc/a.toml"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read /etc/a.toml");
  EXPECT_EQ(r.error().causes(), (std::vector<std::string>{"open /x", "disk on fire"}));
  EXPECT_EQ(r.error().chain(), "read /etc/a.toml: open /x: disk on fire");
}

TEST(ErrCtx, MessageTexts) {
  const Path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {writing(p), "writing /p/f"},
      {read(p), "read /p/f"},
      {parse_toml(p), "parse TOML /p/f"},
      {write(p), "write /p/f"},
      {opening(p), "opening /p/f"},
      {open(p), "open /p/f"},
      {cannot_read(p), "cannot read /p/f"},
      {cannot_write(p), "cannot write /p/f"},
      {post("http://127.0.0.1:9/lens"), "POST http://127.0.0.1:9/lens"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv::errctx
