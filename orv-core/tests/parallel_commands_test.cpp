// `parallel` and `parallel-custom` through the built orv-core, against the
// fixture MCP server over stdio registered in the project's core file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/servers.h"
#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "util/json_instances.h"

namespace orv {
namespace {

using testing::RunResult;

// String concatenation happens once at static initialisation, since ORV_INTEROP_DIR is a
// compile-time macro.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Each test registers its servers first and then runs orv-core as a separate process in dir_, so
// it can judge the result only by the exit code, the two output streams and the call log.
class ParallelCommands : public testing::ServersDbTest {
 protected:
  RunResult run(const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    auto options = testing::in_project(dir_.path());
    for (auto& e : env) options.env.push_back(std::move(e));
    return testing::run_orv(args, options);
  }
  // The script path has to come before the flags: node runs its first plain argument as the script
  // and hands what follows to it, while a flag placed earlier would be taken as an option of node
  // itself.
  void add_fixture(const std::string& name, std::vector<std::string> flags = {}) {
    std::vector<std::string> args{kFixture};
    args.insert(args.end(), flags.begin(), flags.end());
    add(name, "node", std::move(args));
  }
  // The calls the fixture servers noted in the call log, in arrival order.
  std::vector<nlohmann::json> logged_calls() {
    // A log that was never created gives an empty list, because the first getline fails. A line
    // that is not valid JSON throws and fails the test.
    std::vector<nlohmann::json> calls;
    std::ifstream in(call_log());
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }
  std::string call_log() const { return (dir_.path() / "calls.jsonl").string(); }
  RunResult run_logged(const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    // The variable is set on orv-core, not in the server's registration, so the log fills only
    // when orv-core's environment reaches the server it starts.
    env.emplace_back("ORV_FIXTURE_CALL_LOG", call_log());
    return run(args, std::move(env));
  }
  // The arguments each tool was called with, by tool name.
  std::map<std::string, nlohmann::json> arguments_by_tool() {
    // A tool called twice keeps only its last arguments, so the size of this map counts distinct
    // tools and not calls.
    std::map<std::string, nlohmann::json> out;
    for (const auto& c : logged_calls()) out[c["tool"].get<std::string>()] = c["arguments"];
    return out;
  }
  // The positions of `needles` in `text`, checking each comes after the one before.
  static void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
    // The search resumes after the end of the last match, so two needles can't share a character:
    // one ending in a newline followed by one starting with a newline needs two newlines in the
    // text.
    std::size_t at = 0;
    for (const auto& n : needles) {
      auto found = text.find(n, at);
      // A fatal assertion returns from this helper only; the calling test carries on with its next
      // statement.
      ASSERT_NE(found, std::string::npos) << n << "\n" << text;
      at = found + n.size();
    }
  }
};

TEST_F(ParallelCommands, CustomListWithoutValidElementsWarnsAndSucceeds) {
  // Splitting at the commas gives "a:b:c" with one colon too many, an empty element, and "x" with
  // no colon. The empty one is reported too, with nothing after the label.
  auto r = run({"parallel-custom", "a:b:c,,x"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "🎯 Executing custom parallel tools\n"
            "⚠️  Skipping invalid specification: a:b:c\n"
            "⚠️  Skipping invalid specification: \n"
            "⚠️  Skipping invalid specification: x\n"
            "⚠️  No valid tool specifications found\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ParallelCommands, CustomCallsReportInCallOrderWithFailuresKept) {
  add_fixture("fixture");
  // The slowest call first; an empty server name fails at the pool.
  auto r = run({"parallel-custom", "fixture:sleep, fixture:echo,:tool", "--args", R"({"ms":700,"text":"hi"})"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The 700 ms sleep ends after the echo yet must be printed first, so order follows the request
  // and not completion. The space before the second element is gone from its heading, and both
  // tools draw on the same --args object. With 2 of 3 successful, 66.7 is shown as 67%.
  expect_in_order(r.out, {"🎯 Executing custom parallel tools\n",
                          "📊 Prepared 3 tools for parallel execution\n",
                          "\n📊 Parallel Execution Results:\n",
                          "\n✅ fixture:sleep\n",
                          "slept",
                          "\n✅ fixture:echo\n",
                          "Echo: hi",
                          "\n❌ :tool\n   Error: Connection failed: ",
                          "   Total tools: 3\n   Successful: 2 ✅\n   Failed: 1 ❌\n   Success rate: 67%\n"});
  // LODESTAR_VERBOSE changes nothing here.
  auto verbose = run({"parallel-custom", "fixture:echo", "--args", R"({"text":"v"})"}, {{"LODESTAR_VERBOSE", "1"}});
  ASSERT_EQ(verbose.code, 0) << verbose.err;
  EXPECT_EQ(verbose.out.find("Raw Results"), std::string::npos);
}

TEST_F(ParallelCommands, SixteenCustomCallsToOneServerEndWithinTheCallLimit) {
  add_fixture("fixture");
  std::string tools;
  // The separator goes before each element but the first, as i is 0 there. The sixteen elements
  // are identical, so the count below also shows that repeats are not merged.
  for (int i = 0; i < 16; ++i) tools += i ? ",fixture:sleep" : "fixture:sleep";
  const auto started = std::chrono::steady_clock::now();
  auto r = run({"parallel-custom", tools, "--args", R"({"ms":500})"});
  const auto wall = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("📊 Prepared 16 tools for parallel execution\n"), std::string::npos);
  EXPECT_NE(r.out.find("   Total tools: 16\n   Successful: 16 ✅\n   Failed: 0 ❌\n"), std::string::npos) << r.out;
  // A stdio call is bounded at 30 s; the sixteen share one such limit, and
  // their 8 s sequential sum by far.
  EXPECT_LT(wall, std::chrono::seconds(30));
  // This is the bound that proves overlap: run one at a time, 16 calls of 500 ms need at least 8
  // s, while a fully overlapped batch has about 5.5 s left for starting processes.
  EXPECT_LT(wall, std::chrono::seconds(6));
}

TEST_F(ParallelCommands, PhoneGateRefusesEachCustomCall) {
  add_fixture("fixture");
  auto r = run({"parallel-custom", "fixture:echo"}, {{"ORV_CONVERSATION_SCOPE", "workbench:channel:relay"}});
  // A refusal counts as that tool's own failure, in the same form as a connection error, so the
  // command still exits with 0.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n❌ fixture:echo\n   Error: Phone security: this computer could not check the request "
                       "with your phone settings, so it was not run. Do not retry.\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ParallelCommands, IntentIsMatchedExactlyAndAnEmptyPlanFails) {
  add_fixture("fixture");
  // The first two differ from a real intent only by case and by a trailing space. The fixture
  // offers a tool for system_performance, so a looser match would run it and exit with 0.
  for (const std::string intent : {"System_Performance", "system_performance ", "nosuch"}) {
    auto r = run({"parallel", intent});
    EXPECT_EQ(r.code, 1) << intent;
    EXPECT_EQ(r.out, "🚀 Executing parallel intent: " + intent + "\n❌ Parallel execution failed: No tools found for intent: " +
                         intent + "\n");
    EXPECT_EQ(r.err, "Error: No tools found for intent: " + intent + "\n");
  }
  // A context that is not JSON is only a warning; no server offers
  // take_snapshot, so nothing runs.
  auto r = run({"parallel", "codebase_analysis", "--context", "{nope"});
  // The exit code comes from the empty plan and not from the bad context.
  EXPECT_EQ(r.code, 1);
  // The bracketed text is the prefix nlohmann::json gives its syntax errors, so the warning must
  // carry the library's own message.
  expect_in_order(r.out, {"🚀 Executing parallel intent: codebase_analysis\n",
                          "⚠️  Warning: Could not parse context JSON: [json.exception.parse_error.101]",
                          "❌ Parallel execution failed: No tools found for intent: codebase_analysis\n"});
}

TEST_F(ParallelCommands, IntentRunsTheToolsItsServersOffer) {
  // The fixture offers get_cpu_info only: one tool of the plan runs.
  add_fixture("fixture");
  auto r = run({"parallel", "system_performance"}, {{"LODESTAR_VERBOSE", "1"}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The rate covers the tools that ran, 1 of 1, so tools of the plan that no server offers do not
  // lower it.
  expect_in_order(r.out, {"🚀 Executing parallel intent: system_performance\n",
                          "\n🎯 Parallel Execution Summary:\n",
                          "📝 System Performance: 1 tools in ",
                          "   Tools executed: 1\n   Success rate: 100.0%\n",
                          "\n🎯 Primary Results:\n",
                          "\n   📊 cpu_info:\n",
                          "\n📋 Raw Results:\n\n📊 Parallel Execution Results:\n",
                          "\n✅ fixture:get_cpu_info\n"});
}

TEST_F(ParallelCommands, SystemPerformanceRunsItsThreeToolsInPlanOrder) {
  add_fixture("mon", {"--routing-tools"});
  auto r = run_logged({"parallel", "system_performance", "--context", R"({"cpu_args":{"interval":2},"other":1})"},
                      {{"LODESTAR_VERBOSE", "1"}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  expect_in_order(r.out, {"🚀 Executing parallel intent: system_performance\n",
                          "\n🎯 Parallel Execution Summary:\n",
                          "📝 System Performance: 3 tools in ",
                          "   Tools executed: 3\n   Success rate: 100.0%\n",
                          "\n🎯 Primary Results:\n",
                          "\n📋 Raw Results:\n",
                          "\n✅ mon:get_cpu_info\n",
                          "\n✅ mon:get_memory_info\n",
                          "\n✅ mon:get_disk_info\n",
                          "   Total tools: 3\n"});
  // Checked apart from the ordered list above, so the order of the primary results is left open.
  for (const char* key : {"cpu_info", "memory_info", "disk_info"}) {
    EXPECT_NE(r.out.find(std::string("\n   📊 ") + key + ":\n"), std::string::npos) << key;
  }
  auto args = arguments_by_tool();
  // Looking up a missing tool below would insert null, which differs from an empty object, so a
  // tool that was never called can't pass as one called without arguments.
  ASSERT_EQ(args.size(), 3u);
  // Only the value under "cpu_args" reaches the tool; "other" is passed to none of the three.
  EXPECT_EQ(args["get_cpu_info"], nlohmann::json({{"interval", 2}}));
  EXPECT_EQ(args["get_memory_info"], nlohmann::json::object());
  EXPECT_EQ(args["get_disk_info"], nlohmann::json::object());
}

TEST_F(ParallelCommands, FilesystemScanListsTheContextPathOrTheCurrentFolder) {
  add_fixture("mon", {"--routing-tools"});
  auto r = run_logged({"parallel", "filesystem_scan"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("📝 Filesystem Scan: scanned in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n   📊 directory_listing:\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Raw Results"), std::string::npos);
  EXPECT_EQ(arguments_by_tool()["list_directory"], nlohmann::json({{"path", "."}}));

  // With the old log gone, the entry read back can come only from the second run.
  std::filesystem::remove(call_log());
  r = run_logged({"parallel", "filesystem_scan", "--context", R"({"path":"src"})"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(arguments_by_tool()["list_directory"], nlohmann::json({{"path", "src"}}));

  // JSON that is not an object is only a warning.
  r = run({"parallel", "filesystem_scan", "--context", "[1]"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("⚠️  Warning: Could not parse context JSON: "), std::string::npos) << r.out;
}

TEST_F(ParallelCommands, RepeatedCustomMutationIsHeldAndRunsOnce) {
  add_fixture("mail", {"--routing-tools"});
  // Both runs share one argument list, so the second is an exact repeat from a new process, and
  // the record of the first send has to outlive the process that made it.
  const std::vector<std::string> args{"parallel-custom", "mail:send_email", "--args", R"({"to":"a"})"};
  auto first = run_logged(args);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("sent to a"), std::string::npos) << first.out;
  auto again = run_logged(args);
  ASSERT_EQ(again.code, 0) << again.err;
  // A suppressed call is shown as a success, with the notice standing in for the tool's result.
  EXPECT_NE(again.out.find("\n✅ mail:send_email\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("(Skipped: mail::send_email was already executed moments ago — duplicate suppressed by "
                           "the idempotency guard.)"),
            std::string::npos)
      << again.out;
  // The test relies on the second run falling within 15 s of the first.
  EXPECT_NE(again.err.find("[mutation-dedup] suppressed duplicate mail::send_email (within 15s window)\n"),
            std::string::npos)
      << again.err;
  // The log is kept between the runs, so one entry in total shows that the repeat never reached
  // the server.
  EXPECT_EQ(logged_calls().size(), 1u);
}

}  // namespace
}  // namespace orv
