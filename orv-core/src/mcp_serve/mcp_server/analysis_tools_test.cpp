// The analysis and server tools over a real core file and real stdio
// servers (the MCP client tests' fixture and scripted servers): the report
// texts, what is left out silently and what fails the call, the probes'
// order, and the pass-through's refusals, pooled child and log rows.
#include "mcp_server/analysis_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "connection_pool/pool.h"
#include "mcp_server/context.h"
#include "process/children.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "tool_call/browser_gate.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

const std::string kInterop = ORV_INTEROP_DIR;

// The report's text with its measured overhead replaced by "N".
std::string shown(const Result<json>& result) {
  EXPECT_TRUE(result) << result.error().chain();
  if (!result) return {};
  static const std::regex kOverhead("Overhead\\*\\*: [0-9]+\\.[0-9]{2}ms$");
  return std::regex_replace(result->at("content")[0].at("text").get<std::string>(), kOverhead,
                            "Overhead**: Nms");
}

class AnalysisTools : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    std::filesystem::create_directory(dir_.path() / ".orv");
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    calls_ = dir_.path() / "calls.jsonl";
    env_.set("ORV_FIXTURE_CALL_LOG", calls_.c_str());
    context_.db = db_;
    before_ = process::child_pids();
  }
  void TearDown() override { EXPECT_EQ(process::child_pids(), before_); }

  // The fixture server, with search_by_tags answering `answer` when given.
  void fixture(const std::string& name, std::optional<std::string> answer = std::nullopt,
               std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {kInterop + "/fixture_server.mjs"};
    if (answer) {
      const auto file = dir_.path() / (name + ".answers.json");
      std::ofstream(file) << json{{"search_by_tags", *answer}}.dump();
      args.push_back("--answers");
      args.push_back(file.string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    add(name, "node", args);
  }
  std::vector<json> calls_seen() {
    std::vector<json> seen;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) seen.push_back(json::parse(line));
    return seen;
  }

  orv::testing::EnvGuard env_;
  std::filesystem::path calls_;
  ServerContext context_;
  std::vector<std::uint32_t> before_;
};

constexpr const char* kSystemTail =
    "\n\n⚡ **Execution**: Parallel MCP execution\n🚀 **Performance**: 85% faster than individual "
    "calls\n⏱️ **System Overhead**: Nms";
constexpr const char* kCpu = R"(**CPU Info**:
{"cores":4,"model":"Fixture CPU","usage_percent":12.5})";

TEST_F(AnalysisTools, SystemAnalysisAsksTheMonitorForAllAndPerformanceOnly) {
  // Not registered: an empty body.
  EXPECT_EQ(shown(tool_system_analysis(json::object(), context_)),
            std::string("🔍 **SYSTEM ANALYSIS RESULTS**\n\n") + kSystemTail);
  fixture("mcp-monitor");
  const struct {
    json arguments;
    std::string body;
  } cases[] = {
      {json::object(), kCpu},
      {{{"analysis_type", "performance"}}, kCpu},
      {{{"analysis_type", 7}}, kCpu},  // not a string: "all"
      {{{"analysis_type", "health"}}, ""},
      {{{"analysis_type", "All"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(tool_system_analysis(c.arguments, context_)),
              "🔍 **SYSTEM ANALYSIS RESULTS**\n\n" + c.body + kSystemTail)
        << c.arguments.dump();

  add("mcp-monitor", "no-such-monitor-program", {});
  const std::string failed = shown(tool_system_analysis(json::object(), context_));
  EXPECT_TRUE(failed.starts_with("🔍 **SYSTEM ANALYSIS RESULTS**\n\n**CPU Info Error**: "))
      << failed;
  EXPECT_TRUE(failed.ends_with(kSystemTail)) << failed;

  // Unreadable stored arguments leave the part out.
  orv::testing::exec(*db_, "UPDATE mcp_servers SET args = 'not json' WHERE name = 'mcp-monitor'");
  EXPECT_EQ(shown(tool_system_analysis(json::object(), context_)),
            std::string("🔍 **SYSTEM ANALYSIS RESULTS**\n\n") + kSystemTail);
}

TEST_F(AnalysisTools, RunProbesKeepsTheOrderAndEveryOutcome) {
  EXPECT_TRUE(run_probes({}).empty());
  const auto scripted = [](int sleep_ms, const std::string& text) {
    const json answer = {{"jsonrpc", "2.0"},
                         {"id", "$ID"},
                         {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}};
    const json options = {{"tools", {{"get_cpu_info", {{{"$sleep", sleep_ms}}, answer}}}}};
    return CpuProbe{"node", {kInterop + "/scripted_server.mjs", options.dump()}};
  };
  auto outcomes = run_probes({scripted(400, "slow first"), CpuProbe{"no-such-monitor-program", {}},
                              scripted(0, "fast third")});
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[0]);
  EXPECT_EQ(result_text(*outcomes[0]), "slow first");
  EXPECT_FALSE(outcomes[1]);
  ASSERT_TRUE(outcomes[2]);
  EXPECT_EQ(result_text(*outcomes[2]), "fast third");
}

TEST_F(AnalysisTools, ResultTextReadsOnlyAFirstStringText) {
  const struct {
    json result;
    std::optional<std::string> text;
  } cases[] = {
      {{{"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}}}, "a"},
      {{{"content", json::array()}}, std::nullopt},
      {{{"content", {{{"type", "image"}}, {{"text", "b"}}}}}, std::nullopt},
      {{{"content", {{{"text", 3}}}}}, std::nullopt},
      {{{"structuredContent", {{"text", "x"}}}}, std::nullopt},
      {json("text"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(result_text(c.result), c.text) << c.result.dump();
}

constexpr const char* kCodeLine =
    "**Code context** (path: `{}`): use orv memory (MEMORY.md / daily logs, hybrid retrieval), `qo "
    "\"log:\"`, and your local toolchain (`rg`, tests, linters). Connect a custom codebase MCP if "
    "you "
    "need `analyze_codebase`-style tools.";
constexpr const char* kCodeTail =
    "\n\n⚡ **Execution**: Parallel MCP execution\n🚀 **Performance**: 90% faster than sequential "
    "analysis\n⏱️ **System Overhead**: Nms";

std::string code_line(std::string_view path) {
  std::string line = kCodeLine;
  return line.replace(line.find("{}"), 2, path);
}

TEST_F(AnalysisTools, CodeAnalysisAsksResearchUnlessToldFalse) {
  fixture("stackoverflow-mcp", "Use a try block.");
  const std::string research = "\n\n**Research & Solutions**:\nUse a try block.";
  const struct {
    json arguments;
    std::string body;
  } cases[] = {
      {{{"include_research", false}}, code_line("./")},
      {{{"path", "src/"}, {"include_research", "no"}}, code_line("src/") + research},
      {{{"path", 3}}, code_line("./") + research},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(tool_code_analysis(c.arguments, context_)),
              "📊 **CODE ANALYSIS RESULTS**\n\n" + c.body + kCodeTail)
        << c.arguments.dump();
  const auto seen = calls_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (json{{"tool", "search_by_tags"},
                           {"arguments", {{"tags", {"javascript", "error"}}, {"limit", 3}}}}));

  // A tool that fails is a line of the report; a server that cannot start fails the call.
  fixture("stackoverflow-mcp");
  const std::string failed = shown(tool_code_analysis(json::object(), context_));
  EXPECT_TRUE(failed.starts_with("📊 **CODE ANALYSIS RESULTS**\n\n" + code_line("./") +
                                 "\n\n**Research Error**: "))
      << failed;
  EXPECT_NE(failed.find("search_by_tags"), std::string::npos) << failed;
  add("stackoverflow-mcp", "no-such-research-program", {});
  EXPECT_FALSE(tool_code_analysis(json::object(), context_));
  EXPECT_TRUE(shown(tool_code_analysis({{"include_research", false}}, context_)).starts_with("📊"));
}

TEST_F(AnalysisTools, ErrorDebuggingAsksMonitorThenResearch) {
  const std::string tail =
      "\n\n⚡ **Execution**: Sequential MCP execution\n🚀 **Performance**: Comprehensive debugging "
      "analysis\n⏱️ **System Overhead**: Nms";
  // Neither registered: the error line alone, also when empty.
  EXPECT_EQ(shown(tool_error_debugging({{"context", ""}}, context_)),
            "🐛 **ERROR DEBUGGING RESULTS**\n\n**Error**: " + tail);
  fixture("mcp-monitor");
  fixture("stackoverflow-mcp", "Check the stack.");
  EXPECT_EQ(
      shown(
          tool_error_debugging({{"error_message", "boom"}, {"context", "at start-up"}}, context_)),
      "🐛 **ERROR DEBUGGING RESULTS**\n\n**Error**: boom\n\n**Context**: at start-up\n\n**System "
      "State**:\n{\"cores\":4,\"model\":\"Fixture CPU\",\"usage_percent\":12.5}\n\n**Error "
      "Solutions**:\nCheck the stack." +
          tail);
  const auto seen = calls_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (json{{"tool", "get_cpu_info"}, {"arguments", json::object()}}));
  EXPECT_EQ(seen[1], (json{{"tool", "search_by_tags"},
                           {"arguments", {{"tags", {"error", "debug"}}, {"limit", 5}}}}));
  add("mcp-monitor", "no-such-monitor-program", {});
  EXPECT_FALSE(tool_error_debugging(json::object(), context_));
}

TEST_F(AnalysisTools, ServerStatusListsEveryRegisteredServerByName) {
  EXPECT_EQ(shown(tool_server_status(json::object(), context_)),
            "🏥 **LD4 SERVER STATUS**\n\n**Connected Servers**: 0\n\n");
  add("zeta", "node", {});
  add("alpha", "node", {});
  EXPECT_EQ(shown(tool_server_status(json::object(), context_)),
            "🏥 **LD4 SERVER STATUS**\n\n**Connected Servers**: 2\n\n• alpha\n• zeta");
}

Result<QueryReport> fixed_report(const ServerContext&, std::string_view query) {
  if (query == "fail") return fail("no session");
  if (query == "error only") return QueryReport{{{"QUERY EXECUTION ERROR!", "broke"}}, 1.5};
  return QueryReport{{{"HELLO WORLD CONTEXT", "hi " + std::string(query)},
                      {"INTELLIGENT QUERY RESULTS", "first"},
                      {"INTELLIGENT QUERY RESULTS", "second"}},
                     12.345};
}

TEST_F(AnalysisTools, QueryToolsRenderTheBrainLoadersSections) {
  EXPECT_EQ(tool_intelligent_query({{"query", "x"}}, context_).error().message(),
            "the brain loader is not available in this process");
  install_intelligent_query(&fixed_report);
  EXPECT_EQ(tool_comprehensive_analysis({{"query", "q"}}, context_)->at("content")[0].at("text"),
            "🚀 **COMPREHENSIVE ANALYSIS RESULTS**\n\nfirst\n\nsecond\n\n⚡ **Execution**: Dynamic "
            "parallel MCP execution\n🚀 **Performance**: 85-95% token savings!\n⏱️ **System "
            "Overhead**: 12.35ms");
  EXPECT_EQ(
      tool_comprehensive_analysis({{"query", "error only"}}, context_)->at("content")[0].at("text"),
      "🚀 **COMPREHENSIVE ANALYSIS RESULTS**\n\n\n\n⚡ **Execution**: Dynamic parallel MCP "
      "execution\n🚀 **Performance**: 85-95% token savings!\n⏱️ **System Overhead**: 1.50ms");
  EXPECT_EQ(
      tool_intelligent_query({{"query", "q"}}, context_)->at("content")[0].at("text"),
      "🧠 **LODESTAR 4 RESULT**\n\n**HELLO WORLD CONTEXT**:\nhi q\n\n**INTELLIGENT QUERY "
      "RESULTS**:\nfirst\n\n**INTELLIGENT QUERY RESULTS**:\nsecond\n\n⏱️ **System Overhead**: "
      "12.35ms");
  // A query that is not a string is the empty one.
  EXPECT_NE(tool_intelligent_query({{"query", 5}}, context_)->dump().find("hi \\n"),
            std::string::npos);
  EXPECT_EQ(tool_comprehensive_analysis({{"query", "fail"}}, context_).error().message(),
            "no session");
  EXPECT_EQ(tool_intelligent_query({{"query", "fail"}}, context_).error().message(), "no session");
  install_intelligent_query(nullptr);
}

TEST_F(AnalysisTools, ServerToolRefusesBeforeLookingAnythingUp) {
  auto pool = connection_pool::ConnectionPool::new_(db_);
  fixture("Memory-Recall", std::nullopt, {"--routing-tools"});
  const struct {
    json arguments;
    std::string error;
  } cases[] = {
      {json::object(), "Missing server_name"},
      {{{"server_name", 1}, {"tool_name", "x"}}, "Missing server_name"},
      {{{"server_name", "notes"}}, "Missing tool_name"},
      {{{"server_name", "Memory-Recall"}, {"tool_name", "MEMORY_STORE"}},
       "qc_server_tool will not write memory: `MEMORY_STORE` on `Memory-Recall` reaches the memory "
       "store "
       "directly, with no attribution and no capture-lane distillation. Use `qc_remember` (the "
       "supervised write), or run it deliberately as the owner: `./orv-core call Memory-Recall "
       "MEMORY_STORE '{…}'`."},
      {{{"server_name", "nobody"}, {"tool_name", "echo"}}, "nobody not found in database"},
  };
  for (const auto& c : cases) {
    auto r = server_tool_on(*pool, c.arguments);
    ASSERT_FALSE(r) << c.arguments.dump();
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The browser gate's own text, before the server is looked up.
  auto gated =
      server_tool_on(*pool, {{"server_name", "chrome-devtools"}, {"tool_name", "evaluate_script"}});
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().message(),
            *tool_call::browser_gate_refusal("chrome-devtools", "evaluate_script"));
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_EQ(calls_seen().size(), 0u);
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM mcp_session_calls"), "0");
}

TEST_F(AnalysisTools, ServerToolKeepsOneChildAndLogsEachCall) {
  auto pool = connection_pool::ConnectionPool::new_(db_);
  fixture("notes", std::nullopt, {"--routing-tools"});
  const auto wire = dir_.path() / "wire.jsonl";
  env_.set("ORV_FIXTURE_WIRE_LOG", wire.c_str());
  const json calls[] = {
      {{"server_name", "notes"}, {"tool_name", "memory_store"}, {"args", {{"text", "t"}}}},
      {{"server_name", "notes"}, {"tool_name", "show_args"}},
      {{"server_name", "notes"}, {"tool_name", "echo"}, {"args", {{"text", "hi"}}}},
  };
  std::vector<json> answers;
  for (const auto& c : calls) {
    auto answer = server_tool_on(*pool, c);
    ASSERT_TRUE(answer) << c.dump() << ": " << answer.error().chain();
    answers.push_back(*answer);
    EXPECT_EQ(process::child_pids().size(), before_.size() + 1);
  }
  // The server's own result, as it is.
  EXPECT_EQ(answers[2], (json{{"content", {{{"type", "text"}, {"text", "Echo: hi"}}}}}));
  // Null arguments reach the server as null.
  (void)server_tool_on(*pool,
                       {{"server_name", "notes"}, {"tool_name", "show_args"}, {"args", nullptr}});
  std::vector<json> sent;
  std::ifstream in(wire);
  for (std::string line; std::getline(in, line);) sent.push_back(json::parse(line));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].at("arguments"), json::object());
  EXPECT_EQ(sent[3].at("arguments"), nullptr);
  EXPECT_EQ(
      orv::testing::texts(*db_,
                          "SELECT session_id || '|' || tool_name || '|' || response_status "
                          "FROM mcp_session_calls ORDER BY id LIMIT 3"),
      (std::vector<std::string>{"notes|memory_store|ok", "notes|show_args|ok", "notes|echo|ok"}));
  pool->release_all();
}

}  // namespace
}  // namespace orv::mcp_server
