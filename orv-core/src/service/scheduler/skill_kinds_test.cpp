// The skill and script kinds: payload reading, the child's arguments, the
// outcomes and the time limit.
#include "scheduler/skill_kinds.h"

#include <gtest/gtest.h>


#include "scheduler/kinds.h"
#include "support/kind_run_fixture.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

// Covers payload reading on its own, then runs both kinds with ctx.exe pointed at small shell
// scripts written by the fixture. Those scripts record their arguments, exit with a code or sleep
// past the limit. The tests then read the columns of the recorded run through run(), and in one
// case the log message through log_line().
TEST(ScriptPayload, JsonAndTextForms) {
  const json want = json::parse(R"({"server_name":"files","script_name":"cleanup","params":{"days":7}})");
  for (const char* p : {R"({"server":"files","script":"cleanup","args":{"days":7}})",
                        R"({"server_name":" files ","script_name":"cleanup","params":{"days":7}})"}) {
    auto read = read_script_payload(p);
    ASSERT_TRUE(read.call) << p << ": " << read.rejected;
    // Both sides are parsed, so key order and spacing do not affect the comparison.
    EXPECT_EQ(json::parse(script_arguments(*read.call)), want) << p;
  }
  struct Case {
    const char* payload;
    const char* server;
    const char* script;
  };
  // Only the first gap separates server from script, so the third script name keeps its inner
  // space.
  const Case texts[] = {{"files/cleanup", "files", "cleanup"},
                        {"files cleanup", "files", "cleanup"},
                        {"files nightly cleanup", "files", "nightly cleanup"}};
  for (const auto& c : texts) {
    auto read = read_script_payload(c.payload);
    ASSERT_TRUE(read.call) << c.payload;
    EXPECT_EQ(read.call->server, c.server);
    EXPECT_EQ(read.call->script, c.script);
    EXPECT_EQ(read.call->params_json, "{}");
  }
  // The short "server" and the long "script_name" may be mixed, since each name is looked up on
  // its own. A null params must reach the arguments as null, not as an empty object.
  auto null_params = read_script_payload(R"({"server":"files","script_name":"cleanup","params":null})");
  ASSERT_TRUE(null_params.call);
  EXPECT_TRUE(json::parse(script_arguments(*null_params.call))["params"].is_null());
}

TEST(ScriptPayload, Rejections) {
  const std::string tail = " \u2014 expected \"<server> <script>\" or {\"server_name\":\u2026,\"script_name\":\u2026}";
  EXPECT_EQ(read_script_payload("  ").rejected,
            "payload is empty; expected {\"server_name\":\u2026,\"script_name\":\u2026}");
  EXPECT_EQ(read_script_payload("files").rejected, "payload \"files\" names a server but no script" + tail);
  EXPECT_EQ(read_script_payload(R"({"script":"cleanup"})").rejected,
            R"(payload "{\"script\":\"cleanup\"}" names no script)" + tail);
  // Quoted text is valid JSON, so it is not read again as plain words and names neither server nor
  // script.
  EXPECT_EQ(read_script_payload(R"("cleanup")").rejected, R"(payload "\"cleanup\"" names no script)" + tail);
  // A blank first name decides; the second is not consulted.
  EXPECT_FALSE(read_script_payload(R"({"server_name":"","server":"files","script_name":"cleanup"})").call);
}

TEST(SkillName, FirstWordOrThePayload) {
  EXPECT_EQ(skill_name("weekly-review for March"), "weekly-review");
  // Three spaces hold no word, so the payload comes back untrimmed.
  EXPECT_EQ(skill_name("   "), "   ");
}

class SkillKinds : public testing::KindRunTest {};

TEST_F(SkillKinds, SkillRunsBrainWithTheSlashSkillSentence) {
  auto ctx = task("weekly", "skill", "weekly-review for March");
  const auto seen = dir_.path() / "seen";
  // Writing "$#" shows that the skill sentence arrives as a single argument, two in all. The "é"
  // takes two bytes in UTF-8, so the five letters printed give the 6 expected for output_chars.
  ctx.exe = script("orv", "echo \"$#|$1|$2|$ORV_INTERNAL\" > '" + seen.string() + "'; printf 'héllo'");
  run_skill_task(ctx);
  EXPECT_EQ(testing::KindRunTest::file_text(seen), "2|brain|/skill weekly-review for March|1\n");
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("output_chars"), "6");
  EXPECT_EQ(run("meta"), R"({"skill":true})");
  EXPECT_NE(log_line().find("ok (skill weekly-review, 6 chars)"), std::string::npos) << log_line();
}

TEST_F(SkillKinds, SkillOutcomes) {
  auto ctx = task("weekly", "skill", "weekly-review");
  ctx.exe = script("orv", "exit 3");
  run_skill_task(ctx);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "skill weekly-review exit 3");

  ctx.exe = script("orv2", "sleep 30");
  // One second against a 30-second sleep, so the run can only end by its time limit.
  ctx.time_limit_secs = 1;
  ctx.clock.start = std::chrono::system_clock::now();
  run_skill_task(ctx);
  EXPECT_EQ(run("reason"), "skill weekly-review timeout after 1s");
}

TEST_F(SkillKinds, ScriptCallsTheExecutor) {
  auto ctx = task("clean", "script", "files nightly cleanup");
  const auto seen = dir_.path() / "seen";
  // The "${ORV_INTERNAL:-unset}" form prints a visible word when the variable is missing or empty,
  // so the expected line can show that a script child, unlike a skill child, runs without it.
  ctx.exe = script("orv", "echo \"$1|$2|$3|$4|${ORV_INTERNAL:-unset}\" > '" + seen.string() + "'");
  run_script_task(ctx);
  EXPECT_EQ(testing::KindRunTest::file_text(seen),
            "call|orv-script-executor|execute_script|"
            "{\"params\":{},\"script_name\":\"nightly cleanup\",\"server_name\":\"files\"}|unset\n");
  EXPECT_EQ(run("status"), "did_the_job");
  // The echo goes to a file, so standard output is empty; a run with 0 characters must still count
  // as done.
  EXPECT_EQ(run("output_chars"), "0");
  EXPECT_EQ(run("meta"), R"({"script":true})");
}

TEST_F(SkillKinds, ScriptRejectedAndTimedOut) {
  auto ctx = task("clean", "script", "files");
  const auto marker = dir_.path() / "ran";
  // The marker is created before the sleep, so it would exist if the child had been started at
  // all.
  ctx.exe = script("orv", "touch '" + marker.string() + "'; sleep 30");
  run_script_task(ctx);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // rfind with position 0 is a prefix test; the list of expected forms that follows is left out of
  // the comparison.
  EXPECT_EQ(run("reason").rfind("script payload rejected: payload \"files\" names a server but no script", 0), 0u);

  // With a script named, the payload is accepted, so this time the child starts and sleeps past
  // its limit.
  ctx.payload = "files cleanup";
  ctx.time_limit_secs = 1;
  ctx.clock.start = std::chrono::system_clock::now();
  run_script_task(ctx);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "script timeout after 1s");
}

}  // namespace
}  // namespace orv::scheduler
