/*
 * Drives the worker's time limit rule from both entrances: whole request lines go through
 * dispatch_limit_of_line, and argument objects built in code go straight to dispatch_limit. The
 * cap is read from the environment during the call, so both tests set ORV_BRAIN_MAX_DEADLINE_MS
 * first and compare the returned milliseconds afterwards.
 */
#include "worker/limits.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"

namespace orv::worker {
namespace {

using std::chrono::milliseconds;

struct LimitCase {
  const char* line;
  const char* cap;  // ORV_BRAIN_MAX_DEADLINE_MS, nullptr: unset
  // Expected limit; wide enough for the row that saturates at the largest signed 64-bit value.
  long long ms;
};

TEST(WorkerDispatchLimit, TableOfRequestLines) {
  // A row reads as budget plus 500, then the cap. 100000 gives 100500, which the default cap of
  // 120000 lets through; with the cap "5000" the floor lifts the cap to 20000, and that is the
  // result.
  const LimitCase cases[] = {
      {R"({"cmd":"brain","args":{"timeout_ms":2000}})", nullptr, 2500},
      {R"({"cmd":"brain","args":{"timeout_ms":100000}})", nullptr, 100500},
      {R"({"cmd":"brain","args":{"timeout_ms":100000}})", "5000", 20000},
      {R"({"cmd":"brain"})", nullptr, 15500},
      {R"({"cmd":"brain","args":[1,2]})", nullptr, 15500},
      {R"({"cmd":"brain","args":{}})", nullptr, 15500},
      {R"({"cmd":"list","args":{"timeout_ms":1}})", nullptr, 110000},
      {R"({"cmd":"tool","args":{"server":"a","tool":"b"}})", nullptr, 110000},
      // A budget that is no non-negative integer counts as none, and
      // "deadline_ms" is then not consulted.
      {R"({"cmd":"brain","args":{"timeout_ms":"3000","deadline_ms":4000}})", nullptr, 15500},
      {R"({"cmd":"brain","args":{"timeout_ms":-1,"deadline_ms":4000}})", nullptr, 15500},
      {R"({"cmd":"brain","args":{"timeout_ms":1.5}})", nullptr, 15500},
      {R"({"cmd":"brain","args":{"deadline_ms":4000}})", nullptr, 4500},
      {R"({"cmd":"brain","args":{"timeout_ms":0}})", nullptr, 500},
      // The sum saturates, then the cap holds it.
      {R"({"cmd":"brain","args":{"timeout_ms":18446744073709551615}})", nullptr, 120000},
      {R"({"cmd":"brain","args":{"timeout_ms":18446744073709551615}})", "18446744073709551615",
       9223372036854775807LL},
      // The cap: at least 20001 is kept, smaller is 20000, no trimming.
      {R"({"cmd":"brain","args":{"timeout_ms":100000}})", "20001", 20001},
      {R"({"cmd":"brain","args":{"timeout_ms":100000}})", "20000", 20000},
      {R"({"cmd":"brain","args":{"timeout_ms":100000}})", "+30000", 30000},
      {R"({"cmd":"brain","args":{"timeout_ms":200000}})", " 30000", 120000},
      {R"({"cmd":"brain","args":{"timeout_ms":200000}})", "-30000", 120000},
      {R"({"cmd":"brain","args":{"timeout_ms":200000}})", "", 120000},
      {R"({"cmd":"brain","args":{"timeout_ms":200000}})", "3e4", 120000},
      // The verb is compared exactly; a line that is no object or no JSON
      // is the empty verb.
      {R"({"cmd":"Brain","args":{"timeout_ms":0}})", nullptr, 110000},
      {R"({"cmd":7,"args":{"timeout_ms":0}})", nullptr, 110000},
      {R"(["brain"])", nullptr, 110000},
      {"not json", nullptr, 110000},
      {"  {\"cmd\":\"brain\",\"args\":{\"timeout_ms\":200}}\n", nullptr, 700},
  };
  for (const auto& c : cases) {
    // Set for each row, also when the row wants the variable unset, so that neither the row before
    // nor the calling shell decides the cap.
    testing::EnvGuard env;
    env.set("ORV_BRAIN_MAX_DEADLINE_MS", c.cap);
    EXPECT_EQ(dispatch_limit_of_line(c.line).count(), c.ms)
        << c.line << " cap=" << (c.cap ? c.cap : "(unset)");
  }
}

// Parsing text stores 2000 as unsigned, so the table cannot reach the branch for signed values.
// Read as unsigned without that check, -5 would be a huge budget and give the cap, 120000, instead
// of the default 15500.
TEST(WorkerDispatchLimit, SignedBudgetBuiltInCode) {
  testing::EnvGuard env;
  env.set("ORV_BRAIN_MAX_DEADLINE_MS", nullptr);
  const nlohmann::json positive = {{"timeout_ms", std::int64_t{2000}}};
  const nlohmann::json negative = {{"timeout_ms", std::int64_t{-5}}};
  EXPECT_EQ(dispatch_limit("brain", &positive), milliseconds(2500));
  EXPECT_EQ(dispatch_limit("brain", &negative), milliseconds(15500));
  EXPECT_EQ(dispatch_limit("brain", nullptr), milliseconds(15500));
}

}  // namespace
}  // namespace orv::worker
