// Result shapes: JSON passes through, text gets the wrapper, errors become
// a "none" outcome.
#include "cli/result_values.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::cli {
namespace {

using nlohmann::json;

TEST(TextToolResult, JsonPassesThroughAndTextIsWrapped) {
  EXPECT_EQ(text_tool_result(R"({"content":[]})"), json::parse(R"({"content":[]})"));
  EXPECT_EQ(text_tool_result("42"), json(42));
  EXPECT_EQ(text_tool_result("The build is green."),
            json::parse(R"({"content":[{"type":"text","text":"The build is green."}]})"));
  EXPECT_EQ(text_tool_result(""), json::parse(R"({"content":[{"type":"text","text":""}]})"));
  EXPECT_EQ(text_tool_result("{\"a\": 1} trailing")["content"][0]["text"], "{\"a\": 1} trailing");
  // Written out, the generic value's keys come in byte order.
  EXPECT_EQ(text_tool_result("hi").dump(), R"({"content":[{"text":"hi","type":"text"}]})");
}

TEST(OutcomeOrError, ErrorBecomesANoneOutcome) {
  const json offer = {{"kind", "offered"}, {"skill", "x"}};
  EXPECT_EQ(outcome_or_error(offer), offer);
  const Result<json> failed = fail(Error("no such trajectory").context("load trajectory 7"));
  EXPECT_EQ(outcome_or_error(failed).dump(),
            R"({"kind":"none","reason":"error: load trajectory 7: no such trajectory"})");
}

TEST(SessionIdOrEphemeral, FallsBack) {
  EXPECT_EQ(session_id_or_ephemeral("s-1"), "s-1");
  EXPECT_EQ(session_id_or_ephemeral(std::nullopt), "ephemeral");
}

}  // namespace
}  // namespace orv::cli
