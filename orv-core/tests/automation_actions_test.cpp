// Automation actions through the built orv-core: tool actions reach the
// fixture MCP server through the real `call`, skill actions the chat
// gateway stand-in, and a tool that never answers is ended at the call
// limit with nothing left running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "automations/actions.h"
#include "support/chat_gateway_standin.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using automations::AutomationEvent;
using testing::ChatAnswer;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

class AutomationActionsE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function, so it has to be
    // checked here or the setup would go on without a servers database.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    calls_ = dir_.path() / "calls.jsonl";
    const std::string root = dir_.path().string();
    env_.set("ORV_PROJECT_PATH", root.c_str());
    env_.set("HOME", root.c_str());
    env_.set("XDG_CONFIG_HOME", nullptr);
    env_.set("ORV_MAX_PROCESSES", "100000");
    // A loopback address keeps any model hub request on this machine.
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    // This variable does two jobs: it names the file that received() reads, and because child
    // processes inherit it, it marks them for left_behind().
    env_.set("ORV_FIXTURE_CALL_LOG", calls_.string().c_str());
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
    env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", nullptr);
    env_.set("DEBUG", nullptr);
    add("box", "node", {kFixture, "--routing-tools", "--brain-tools"});
  }
  automations::ActionsOutcome run(const std::string& actions, const std::vector<AutomationEvent>& fired) {
    // The 9 is the automation's id; it comes back in the skill request as the conversation
    // "workbench:automation:9".
    return automations::run_actions(testing::orv_core_binary(), dir_.path(), 9, "Tickets",
                                    json::parse(actions), fired, {});
  }
  // The calls the fixture received: {"tool", "arguments"} each.
  std::vector<json> received() {
    std::vector<json> out;
    // If no call was logged the file may not exist; the stream then yields no lines and the result
    // is empty, which is what the busy-skill test relies on.
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Processes still running with this test's environment.
  std::vector<int> left_behind() {
    // The environment is inherited, so this finds grandchildren such as the MCP server too, even
    // after their parent has gone. On Linux the environ file shows what a process was started
    // with, so the test process, which set the variable later, does not match itself.
    const std::string mark = "ORV_FIXTURE_CALL_LOG=" + calls_.string();
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Besides processes, /proc holds entries such as meminfo; keeping only all-digit names also
      // means stoi below gets a number.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      // A process that exits during the scan, or one whose environ may not be read, gives an empty
      // text and is passed over by the search below.
      const std::string text((std::istreambuf_iterator<char>(environ)), {});
      if (text.find(mark) == std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The stat line reads "pid (name) state ...", and the name may itself contain spaces and
      // parentheses. Searching for the last ')' copes with that: in "12 (a) b) Z 1" it finds the
      // second one, and the state letter stands two characters further on.
      const auto close = line.rfind(')');
      // Z is a zombie: it has already ended and only waits for its parent to collect it, so it
      // does not count as running.
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
      pids.push_back(std::stoi(name));
    }
    return pids;
  }

  testing::EnvGuard env_;
  testing::ChatGatewayStandin gateway_;
  fs::path calls_;
};

AutomationEvent ev(const std::string& id, const std::string& event_json) {
  return {id, json::parse(event_json)};
}

TEST_F(AutomationActionsE2E, ToolAndSkillActionsCarryTheRenderedTemplates) {
  gateway_.script("/chat/skill-fire", {ChatAnswer::json(R"({"response":"triaged"})")});
  // The title holds command substitutions, a pipe, a separator and both kinds of quote. If a shell
  // saw it on the way to the child, it would be split up or executed instead of arriving whole.
  const std::string hostile = "$(touch pwned); `touch pwned2` | rm -rf x; echo \"'";
  const auto out = run(R"([{"integration":"box","tool":"show_args",)"
                       R"("args":{"title":"{{trigger.title}}","item":"{{trigger}}","n":3}},)"
                       R"({"kind":"skill","skill":"triage","prompt_template":"Triage {{trigger.title}} #{{trigger.id}}"}])",
                       {ev("41", json({{"id", 41}, {"title", hostile}}).dump())});
  EXPECT_FALSE(out.any_failed) << out.records.dump();
  EXPECT_TRUE(out.any_skill_ok);
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["tool"], "show_args");
  // A value that is just {{trigger}} becomes the event object itself, with 41 still a number,
  // while {{trigger.title}} becomes the title's text. The literal 3 passes through unchanged.
  EXPECT_EQ(got[0]["arguments"],
            json({{"title", hostile}, {"item", {{"id", 41}, {"title", hostile}}}, {"n", 3}}));
  // The touch commands in the title would have created these files had they been run in the
  // project directory.
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned2"));
  const auto fires = gateway_.requests("/chat/skill-fire");
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(json::parse(fires[0].body),
            json({{"skill", "triage"},
                  {"conversationId", "workbench:automation:9"},
                  {"context", "Triage " + hostile + " #41"}}));
  const json& steps = out.records[0]["steps"];
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0]["ok"], true);
  EXPECT_GT(steps[0]["result_chars"].get<int>(), 0);
}

// The second action names a tool the server lacks, so each event should end with two steps. The
// failure stops only its own event: the second event still starts from its first action.
TEST_F(AutomationActionsE2E, AFailingSecondActionStopsThatEventsThird) {
  const auto out = run(R"([{"integration":"box","tool":"show_args","args":{"id":"{{trigger.id}}"}},)"
                       R"({"integration":"box","tool":"no_such_tool"},)"
                       R"({"integration":"box","tool":"show_args","args":{"third":true}}])",
                       {ev("1", R"({"id":1})"), ev("2", R"({"id":2})")});
  EXPECT_TRUE(out.any_failed);
  std::vector<json> shown;
  // Only show_args calls are compared, so the result does not depend on whether the fixture logs a
  // call to an unknown tool.
  for (const auto& c : received())
    if (c["tool"] == "show_args") shown.push_back(c["arguments"]);
  // One call per event, and none with "third". The events hold the number 1 and 2, but
  // {{trigger.id}} delivers them as the strings "1" and "2".
  EXPECT_EQ(shown, (std::vector<json>{json{{"id", "1"}}, json{{"id", "2"}}}));
  ASSERT_EQ(out.records.size(), 2u);
  for (const auto& record : out.records) {
    const json& steps = record["steps"];
    ASSERT_EQ(steps.size(), 2u) << record;
    EXPECT_EQ(steps[1]["ok"], false);
    EXPECT_EQ(steps[1]["tool"], "no_such_tool");
    // A failed tool step reports the child's exit code first and then its message; only the prefix
    // is fixed here.
    EXPECT_TRUE(steps[1]["error"].get<std::string>().starts_with("exit 1: ")) << steps[1];
  }
}

TEST_F(AutomationActionsE2E, SkillFireBusyFailsTheActionWithTheGatewaysError) {
  gateway_.script("/chat/skill-fire", {ChatAnswer::json(R"({"error":"busy"})", 500)});
  const auto out = run(R"([{"kind":"skill","skill":"digest"},{"integration":"box","tool":"show_args"}])",
                       {ev("1", R"({"id":1})")});
  EXPECT_TRUE(out.any_failed);
  EXPECT_FALSE(out.any_skill_ok);
  // The step's error joins the skill's name, the HTTP status and the error text from the response
  // body. There is one step only, since the tool action after the failed skill never starts, which
  // the empty call log confirms.
  EXPECT_EQ(out.records[0]["steps"],
            json::parse(R"([{"error":"skill-fire digest → 500: busy","kind":"skill","ok":false,"skill":"digest","step":1}])"));
  EXPECT_TRUE(received().empty());
}

TEST_F(AutomationActionsE2E, AToolThatNeverAnswersIsEndedAtTheLimitLeavingNothing) {
  const fs::path script = dir_.write("script.json", "[\"x\"]");
  add("stuck", "node", {kFixture, "--script", script.string()});
  env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", "2");
  // Watch the call's processes while it hangs, so the scan below is known
  // to see them.
  std::atomic<bool> done{false};
  // Only the watching thread writes this and the test reads it after join(), so it needs no lock;
  // `done` is touched by both threads while they run and therefore is atomic.
  std::size_t seen = 0;
  std::thread watch([&] {
    while (!done) {
      seen = std::max(seen, left_behind().size());
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const auto out = run(R"([{"integration":"stuck","tool":"never_answers"},{"integration":"box","tool":"show_args"}])",
                       {ev("1", R"({"id":1})")});
  const auto took = std::chrono::steady_clock::now() - start;
  // Must come before join(), because the watcher loops until it sees the flag.
  done = true;
  watch.join();
  EXPECT_GE(seen, 2u) << "the call and its server should have been seen running";
  // At least 2 s shows that the limit ended the call and not an early error; the upper bound
  // leaves room for slow process starts.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 15s);
  EXPECT_EQ(out.records[0]["steps"],
            json::parse(R"([{"error":"timed out after 2s","integration":"stuck","ok":false,"step":1,"tool":"never_answers"}])"));
  std::vector<int> pids = left_behind();
  // Processes that were just ended may take a moment to disappear, so the scan is repeated for up
  // to 150 times 20 ms, about 3 s, before anything counts as left over.
  for (int i = 0; i < 150 && !pids.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    pids = left_behind();
  }
  EXPECT_TRUE(pids.empty()) << "left running: " << pids.size();
}

}  // namespace
}  // namespace orv
