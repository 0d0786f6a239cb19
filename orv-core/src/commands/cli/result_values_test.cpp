// Result shapes: errors become a "none" outcome.
#include "cli/result_values.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::cli {
namespace {

using nlohmann::json;

TEST(OutcomeOrError, ErrorBecomesANoneOutcome) {
  // A plain json value converts to a successful Result, and the handler must hand it back
  // unchanged, without adding a wrapper.
  const json offer = {{"kind", "offered"}, {"skill", "x"}};
  EXPECT_EQ(outcome_or_error(offer), offer);
  // Context goes in front of the cause in chain(), so "load trajectory 7" is expected before "no
  // such trajectory".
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
