// Tests of the context wrapper and the exact wording of every message.
#include "util/errctx.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orv::errctx {
namespace {

// The message callable counts its own calls, so a wrapper that built its text eagerly would leave
// `calls` above 0 even though both results are successes.
TEST(ErrCtx, SuccessPassesThroughWithoutFormatting) {
  int calls = 0;
  auto msg = [&] {
    ++calls;
    return std::string("never");
  };
  Result<int> r = with_context(Result<int>(42), msg);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);

  // Status goes through the same template and shares the counter, so the last check covers both
  // calls.
  Status s = with_context(Status{}, msg);
  EXPECT_TRUE(s.has_value());
  EXPECT_EQ(calls, 0);
}

// The inner error already has two layers, and with_context lays a third on top. message() gives
// the outermost text alone, causes() the rest from outer to inner, and chain() all three joined by
// ": ".
TEST(ErrCtx, FailureGetsMessageWithCauseBeneath) {
  Result<std::string> inner = fail(Error("disk on fire").context("open /x"));
  auto r = with_context(std::move(inner), [] { return read("/etc/a.toml"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read /etc/a.toml");
  EXPECT_EQ(r.error().causes(), (std::vector<std::string>{"open /x", "disk on fire"}));
  EXPECT_EQ(r.error().chain(), "read /etc/a.toml: open /x: disk on fire");

  // The message ends in a full stop and the separator is still added after it, which is why the
  // expected chain reads "re-run.: expected value".
  Status st = with_context(Status(fail("expected value")), [] { return not_valid_json("c.json"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().chain(),
            "c.json is not valid JSON \u2014 refusing to overwrite it. Fix or move it, then "
            "re-run.: expected value");
}

// Whole texts are compared, so a changed word or punctuation mark in a message fails here.
TEST(ErrCtx, MessageTexts) {
  const Path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {writing(p), "writing /p/f"},
      {read(p), "read /p/f"},
      {parse_toml(p), "parse TOML /p/f"},
      {write(p), "write /p/f"},
      {opening(p), "opening /p/f"},
      {open(p), "open /p/f"},
      {open_gateway_db_rw(p), "open gateway.db read-write at /p/f"},
      {read_hosts_toml(p), "read hosts.toml at /p/f"},
      {parse_hosts_toml(p), "parse hosts.toml at /p/f"},
      {cannot_read(p), "cannot read /p/f"},
      {not_valid_json(p),
       "/p/f is not valid JSON \xE2\x80\x94 refusing to overwrite it. Fix or move it, then "
       "re-run."},
      {not_valid_yaml(p), "/p/f is not valid YAML"},
      {cannot_write(p), "cannot write /p/f"},
      {cannot_read_manifest(p), "cannot read manifest.json in /p/f"},
      {invalid_manifest(p), "invalid manifest.json in /p/f"},
      {stage_restore(p), "failed to stage restore of /p/f"},
      {stage_restore_binary(p), "failed to stage restore of binary /p/f"},
      {rename_into_place(p), "failed to rename /p/f into place"},
      {read_for_sha256(p), "failed to read for SHA256: /p/f"},
      {read_golden_file(p), "read golden file /p/f"},
      {golden_file_not_found(p),
       "golden file not found: /p/f (run `mem retrieval-bench --init` to seed one)"},
      {scan_root_missing(p), "scan root does not exist: /p/f"},
      {post("http://127.0.0.1:9/lens"), "POST http://127.0.0.1:9/lens"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows all the texts that differ.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// 0xFF and 0xFE cannot occur in UTF-8. Each bad byte becomes its own U+FFFD, two in all, and the
// text around them stays. A hex escape takes in as many hex digits as follow it, so the letter
// after \xFE must not be one; the "n" of "name" ends it.
TEST(ErrCtx, UndisplayablePathBytesBecomeReplacementCharacter) {
  const Path p = std::string("/tmp/bad\xFF\xFEname");
  EXPECT_EQ(scan_root_missing(p), "scan root does not exist: /tmp/bad\uFFFD\uFFFDname");
}

// The database text follows a colon and so looks like a chain, but it is part of the one message;
// causes() tells the two apart.
TEST(ErrCtx, RoutingFeedbackErrorHasNoCause) {
  const Error e = routing_feedback_store_failed("database is locked");
  EXPECT_EQ(e.message(), "Failed to store routing feedback: database is locked");
  EXPECT_TRUE(e.causes().empty());
}

}  // namespace
}  // namespace orv::errctx
