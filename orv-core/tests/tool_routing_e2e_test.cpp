// Calling tools by name and the reports of where tools live, through the
// built orv-core against real MCP servers: two fixture servers offering the
// same tools under different names, and the reference server.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using testing::RunResult;

// Must stay above the two paths below: globals in one source file are built from top to bottom,
// and both paths start from this string.
const std::string kInterop = ORV_INTEROP_DIR;
const std::string kFixture = kInterop + "/fixture_server.mjs";
const std::string kEverything =
    kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The newline that ends a line opens no further one, so "a\nb\n" gives two entries, while an empty
// line in the middle is kept. Empty text gives an empty vector, which is what lets calls().empty()
// mean that no request arrived.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test registers servers in the project's database first and then starts the program in that
// folder. What one run leaves for the next, or for the checks, lies in that folder and database,
// not in the fixture object.
class ToolRoutingE2E : public testing::ServersDbTest {
 protected:
  RunResult run(const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    auto options = testing::in_project(dir_.path());
    // Set for every run, since calls() depends on the fixture servers knowing where to write. A
    // test's own variables are appended after it.
    options.env.emplace_back("ORV_FIXTURE_CALL_LOG", calls_file());
    for (auto& e : env) options.env.push_back(std::move(e));
    return testing::run_orv(args, options);
  }
  // Two fixtures differ by their registered name alone unless the flags differ. Passing {}
  // replaces the default flag and leaves just the base tools.
  void add_fixture(const std::string& name, const std::vector<std::string>& flags = {"--routing-tools"}) {
    std::vector<std::string> args{kFixture};
    args.insert(args.end(), flags.begin(), flags.end());
    add(name, "node", args);
  }
  // All fixture servers of a test write to this one file, and a line names the tool and its
  // arguments but no server. Which server was chosen has to be read from routing_rows() or the
  // output.
  std::string calls_file() const { return (dir_.path() / "calls.jsonl").string(); }
  // The tools/call requests the fixture servers received, one line each.
  std::vector<std::string> calls() const { return lines_of(testing::read_file(calls_file())); }
  // group_concat over no rows is NULL, which ifnull turns into "", so "" means nothing was logged.
  // Several rows would be joined with '|', so comparing with a single message also proves that it
  // was logged exactly once.
  std::string routing_rows() {
    return testing::one(*db_,
                        "SELECT ifnull(group_concat(message, '|'), '') FROM work_logs WHERE category = 'routing'");
  }
};

TEST_F(ToolRoutingE2E, EchoIsRoutedToTheServerOfferingItAndLogged) {
  add("everything", "node", {kEverything, "stdio"});
  auto r = run({"call-tool", "echo", R"({"message":"hi"})", "--verbose"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("🚀 Calling tool: echo (with auto-routing)\n"
                                "🔍 Finding best server for tool: echo\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "✅ Tool call successful!\n📤 Result:\n{\n  \"content\": [")) << r.out;
  EXPECT_TRUE(has(r.out, "Echo: hi")) << r.out;
  EXPECT_EQ(routing_rows(), "Routed tool 'echo' to server 'everything'");
}

TEST_F(ToolRoutingE2E, OfTwoEqualProvidersTheLaterInNameOrderGetsTheCall) {
  // beta is registered before alpha, so its win below can't come from being the last one added.
  add_fixture("beta");
  add_fixture("alpha");
  auto r = run({"call-tool", "read_file", R"({"path":"a.txt"})"}, {{"DEBUG", "1"}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "📡 Routing to server: beta (healthy, recently used server)\n"
                         "📋 Alternative servers: alpha\n"))
      << r.err;
  EXPECT_TRUE(has(r.out, "contents of a.txt")) << r.out;
  EXPECT_EQ(routing_rows(), "Routed tool 'read_file' to server 'beta'");
}

TEST_F(ToolRoutingE2E, UnknownToolsFailWithTheHintAndCallNothing) {
  add_fixture("alpha");
  // An ordinary name, one with the qc_ prefix of the program's own tools, and the bare prefix
  // letters: all three must fail in the same way, and not as an own tool.
  for (const std::string tool : {"nosuch", "qc_nope", "qc"}) {
    SCOPED_TRACE(tool);
    auto r = run({"call-tool", tool});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string text = "Tool '" + tool + "' not found on any connected server";
    EXPECT_EQ(r.out, "🚀 Calling tool: " + tool + " (with auto-routing)\n❌ Tool call failed: " + text +
                         "\n💡 Try 'orv-core all-tools' to see all available tools\n");
    EXPECT_TRUE(has(r.err, "Error: " + text)) << r.err;
  }
  // Checked after the loop, so it covers all three runs.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(routing_rows(), "");
}

TEST_F(ToolRoutingE2E, OwnToolsRunInProcessAndAreLoggedAsOrvCore) {
  add_fixture("alpha");
  // Written into the folder the program runs in, so the relative path in the call finds it.
  dir_.write("note.txt", "written by the test");
  auto read = run({"call-tool", "qc_workspace_read_file", R"({"path":"note.txt"})"});
  ASSERT_EQ(read.code, 0) << read.out << read.err;
  EXPECT_TRUE(has(read.out, "✅ Tool call successful!\n")) << read.out;
  EXPECT_TRUE(has(read.out, "written by the test")) << read.out;
  // Read before the second call, so a row from that one could not be joined to this one.
  EXPECT_EQ(routing_rows(), "Routed tool 'qc_workspace_read_file' to server 'orv-core'");

  // A tool's own failure is the call's.
  auto schedule = run({"call-tool", "qc_schedule_add"});
  EXPECT_EQ(schedule.code, 1) << schedule.out;
  EXPECT_TRUE(has(schedule.out, "❌ Tool call failed: Missing required 'query' parameter"))
      << schedule.out;
  EXPECT_TRUE(calls().empty()) << "no outside server is called";
}

TEST_F(ToolRoutingE2E, AFailedCallListsTheServersOfferingTheTool) {
  add_fixture("alpha");
  add_fixture("beta");
  auto r = run({"call-tool", "exit", R"({"code":3})"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  ASSERT_TRUE(has(r.out, "❌ Tool call failed: ")) << r.out;
  // The failure line carries the whole error, as the closing line does.
  const std::string marker = "❌ Tool call failed: ";
  // The assertion above guarantees that the marker is there; without it, npos plus the size would
  // wrap round to a small, meaningless offset. size() counts bytes, as find does, so the emoji
  // needs no special care.
  const auto at = r.out.find(marker) + marker.size();
  const std::string failure = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_TRUE(has(r.err, "Error: " + failure + "\n")) << failure << "\n" << r.err;
  EXPECT_TRUE(has(r.out, "💡 Available servers with this tool:\n"
                         "  • alpha (✅ healthy)\n"
                         "  • beta (✅ healthy)\n"
                         "💡 Try 'orv-core all-tools' to see all available tools\n"))
      << r.out;
}

TEST_F(ToolRoutingE2E, ArgumentsAreParsedAsAnyJsonOrEmpty) {
  add_fixture("alpha");
  auto bad = run({"call-tool", "show_args", "{bad"});
  EXPECT_EQ(bad.code, 1);
  // The whole output is compared: bad JSON stops the run after the first line, before any "Tool
  // call failed" line or hint.
  EXPECT_EQ(bad.out, "🚀 Calling tool: show_args (with auto-routing)\n");
  EXPECT_TRUE(has(bad.err, "Error: ")) << bad.err;

  auto blank = run({"call-tool", "show_args", "  "});
  ASSERT_EQ(blank.code, 0) << blank.out << blank.err;
  auto list = run({"call-tool", "show_args", "[1,2]"});
  EXPECT_EQ(list.code, 1) << "a list is passed on unchanged and the server refuses it: " << list.out;
  const auto received = calls();
  // Only a lower bound, because the test leaves open whether the refused list call is logged too.
  ASSERT_GE(received.size(), 1u);
  // The first entry belongs to the blank call, which shows both that blanks become {} and that the
  // unparsable call before it never reached the server.
  EXPECT_EQ(received[0], R"({"tool":"show_args","arguments":{}})");
}

TEST_F(ToolRoutingE2E, PhoneGateRefusalEndsWithStatusTwoBeforeTheCall) {
  add_fixture("alpha");
  auto r = run({"call-tool", "read_file", R"({"path":"a"})"},
               {{"ORV_CONVERSATION_SCOPE", "workbench:channel:relay"}});
  // Status 2 sets a refusal apart from the 1 of a failed call.
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "Phone security: this computer could not check the request with your phone settings, so it "
      "was not run. Do not retry.\n"))
      << r.out;
  EXPECT_TRUE(calls().empty());
}

TEST_F(ToolRoutingE2E, ARepeatedMutationIsHeldOnce) {
  add_fixture("mail");
  auto first = run({"call-tool", "send_email", R"({"to":"a"})"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  // Same tool and same arguments in a second run of the program, so the guard has to remember the
  // first call across runs. The suppressed call still counts as success.
  auto second = run({"call-tool", "send_email", R"({"to":"a"})"});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_TRUE(second.out.ends_with(
      "(Skipped: mail::send_email was already executed moments ago — duplicate suppressed by the "
      "idempotency guard.)\n"))
      << second.out;
  EXPECT_EQ(calls().size(), 1u);
  // One row after two runs: the suppressed call is not logged as routed.
  EXPECT_EQ(routing_rows(), "Routed tool 'send_email' to server 'mail'");
}

TEST_F(ToolRoutingE2E, FindToolListsEveryProviderWithItsParameters) {
  add_fixture("beta");
  add_fixture("alpha");
  auto r = run({"find-tool", "read_file"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "🔍 Searching for tool: read_file\n"
            "✅ Found tool 'read_file' on 2 server(s):\n\n"
            "1. ✅ alpha (healthy)\n   📝 Reads a file\n   🔧 Parameters: path\n\n"
            "2. ✅ beta (healthy)\n   📝 Reads a file\n   🔧 Parameters: path\n\n"
            "🚀 Use 'orv-core call-tool read_file' to call this tool with automatic routing\n");

  // A provider without description or parameters: its numbered line alone.
  add_fixture("plain", {"--bare-tools"});
  auto bare = run({"find-tool", "bare"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  // The blank line straight after the numbered line shows that the description and parameter lines
  // are left out, not printed empty.
  EXPECT_TRUE(has(bare.out, "on 1 server(s):\n\n1. ✅ plain (healthy)\n\n🚀 Use")) << bare.out;

  auto none = run({"find-tool", "nosuch"});
  // Finding nothing is an answer here, not a failure, unlike call-tool with the same name.
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out,
            "🔍 Searching for tool: nosuch\n"
            "❌ Tool 'nosuch' not found on any connected server\n"
            "💡 Try 'orv-core search nosuch' to find servers that might provide this tool\n");
}

TEST_F(ToolRoutingE2E, RoutingStatsCountsSharedToolsAndTheRedundancy) {
  auto empty = run({"routing-stats"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out,
            "📊 Tool Routing Statistics\n\n"
            "🔧 Total unique tools: 0\n📦 Active servers: 0\n🔄 Tools with multiple providers: 0\n"
            "⏱️  Cache age: 0 seconds\n\n"
            "💡 Tools with multiple providers offer automatic failover and load distribution\n");

  add_fixture("alpha", {});             // the five base tools
  add_fixture("beta");                  // the same five and nine more
  auto r = run({"routing-stats"});
  ASSERT_EQ(r.code, 0) << r.err;
  // beta's fourteen tools include alpha's five, so the union is 14 and the overlap 5.
  EXPECT_TRUE(has(r.out, "🔧 Total unique tools: 14\n📦 Active servers: 2\n"
                         "🔄 Tools with multiple providers: 5\n"))
      << r.out;
  // 5 shared tools out of 14 unique ones is 0.3571, printed as 35.7%.
  EXPECT_TRUE(has(r.out, "📈 Redundancy ratio: 35.7% (higher = more failover options)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n🔄 Tools with multiple server options:\n  🔧 add → alpha, beta\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  🔧 sleep → alpha, beta\n")) << r.out;
  // Only beta offers read_file, so it must not appear among the shared tools.
  EXPECT_FALSE(has(r.out, "read_file →")) << r.out;
}

TEST_F(ToolRoutingE2E, AllToolsFlatInByteOrderAndGroupedByServer) {
  auto none = run({"all-tools"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out,
            "🔍 Discovering all tools across servers...\n❌ No tools found on any connected server\n");

  add_fixture("alpha", {"--bare-tools"});
  add_fixture("beta");
  auto flat = run({"all-tools", "--detailed"});
  ASSERT_EQ(flat.code, 0) << flat.err;
  std::vector<std::string> names;
  for (const auto& line : lines_of(flat.out)) {
    // Keeps the rest of the line, description included. A space sorts below letters and
    // underscores, so a name still comes before a longer one that begins with it.
    if (line.starts_with("🔧 ")) names.push_back(line.substr(std::string("🔧 ").size()));
  }
  ASSERT_FALSE(names.empty()) << flat.out;
  // std::string compares byte by byte, so this checks byte order and not a locale's order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << flat.out;
  EXPECT_TRUE(has(flat.out, "🔧 add - Adds a and b (available on: alpha, beta)\n")) << flat.out;
  EXPECT_TRUE(has(flat.out, "🔧 bare - No description (alpha)\n")) << flat.out;
  EXPECT_TRUE(has(flat.out, "🔧 read_file - Reads a file (beta)\n")) << flat.out;
  EXPECT_TRUE(flat.out.ends_with(
      "\n\n🚀 Use 'orv-core call-tool <tool-name>' to call any tool with automatic routing\n"));

  auto plain = run({"all-tools"});
  EXPECT_TRUE(has(plain.out, "🔧 add (available on: alpha, beta)\n🔧 bare (alpha)\n")) << plain.out;

  auto grouped = run({"all-tools", "--by-server", "--detailed"});
  ASSERT_EQ(grouped.code, 0) << grouped.err;
  // Grouped output counts a tool once for each server offering it: 8 + 14 = 22, with shared ones
  // such as add counted twice.
  EXPECT_TRUE(has(grouped.out, "✅ Found 22 tools across 2 servers:\n\n📦 alpha (8 tools):\n")) << grouped.out;
  EXPECT_TRUE(has(grouped.out, "  🔧 bare - No description\n")) << grouped.out;
  EXPECT_TRUE(has(grouped.out, "\n📦 beta (14 tools):\n  🔧 ")) << grouped.out;
}

}  // namespace
}  // namespace orv
