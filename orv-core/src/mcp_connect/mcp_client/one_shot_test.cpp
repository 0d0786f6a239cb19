/*
 * Checks the one-shot MCP client on two levels: two table tests hand parsed JSON straight to
 * reply_result and notice_line, and the others run a real child process and talk to it through the
 * client. The fixture gives each test its own install folder and passes the scripted server its
 * behaviour as one JSON argument; that server logs the lines it receives, so a test can compare
 * what the client returned with what it sent. Request ids run on through a client's life, so the
 * expected ids depend on the order of calls. Tests that capture output end the capture before they
 * assert.
 */
#include "mcp_client/one_shot.h"

#include <algorithm>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "process/children.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// An error member wins even when a result stands beside it, and a result of null is still a
// result, unlike a missing one. The code falls back to -1 when it is absent, fractional or too
// large for a signed 64-bit integer: 9223372036854775807 is kept, one more gives -1. A reply with
// neither result nor error has its own text, which differs again when the id is missing too.
TEST(OneShotReply, ResultOrErrorText) {
  struct Case {
    const char* reply;
    std::optional<const char*> result;  // the result's JSON, or nothing for an error
    const char* error;
  } cases[] = {
      {R"({"id":1,"result":{"a":1}})", R"({"a":1})", ""},
      {R"({"id":1,"result":null})", "null", ""},
      {R"({"id":1,"error":{"code":-32601,"message":"Method not found"},"result":{}})", std::nullopt,
       "MCP Error -32601: Method not found"},
      {R"({"id":1,"error":{"message":"x"}})", std::nullopt, "MCP Error -1: x"},
      {R"({"id":1,"error":{"code":1.5,"message":7}})", std::nullopt, "MCP Error -1: Unknown error"},
      {R"({"id":1,"error":{"code":9223372036854775807,"message":"max"}})", std::nullopt,
       "MCP Error 9223372036854775807: max"},
      {R"({"id":1,"error":{"code":9223372036854775808,"message":"over"}})", std::nullopt,
       "MCP Error -1: over"},
      {R"({"id":1,"error":"flat"})", std::nullopt, "MCP Error -1: Unknown error"},
      {R"({"id":1})", std::nullopt, "No result in response"},
      {R"({"jsonrpc":"2.0"})", std::nullopt, "Invalid response format"},
  };
  for (const auto& c : cases) {
    auto got = reply_result(json::parse(c.reply));
    // Tells whether the row expects success. The JSON null row holds the text "null", so it is not
    // mistaken for an empty optional.
    if (c.result) {
      ASSERT_TRUE(got) << c.reply << ": " << got.error().message();
      EXPECT_EQ(*got, json::parse(*c.result)) << c.reply;
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error().message(), c.error) << c.reply;
    }
  }
}

// Progress is a fraction shown as a percentage with one decimal, so 0.25 gives 25.0% and the
// integer 1 gives 100.0%. Members that are missing or of the wrong type fall back to "unknown" and
// 0.0%, and a message that is no string is left out with its dash. Other methods, and a method
// that is no string, give no line at all.
TEST(OneShotNotices, ProgressAndCancellationLines) {
  struct Case {
    const char* notification;
    std::optional<std::string> line;
  } cases[] = {
      {R"({"method":"notifications/progress","params":{"operation_id":"op1","progress":0.25,"message":"copying"}})",
       "🔄 Operation op1: 25.0% - copying"},
      {R"({"method":"notifications/progress","params":{"progress":0.5}})", "🔄 Operation unknown: 50.0%"},
      {R"({"method":"notifications/progress","params":{"operation_id":"a","progress":1}})",
       "🔄 Operation a: 100.0%"},
      {R"({"method":"notifications/progress","params":{"operation_id":7,"progress":"x","message":3}})",
       "🔄 Operation unknown: 0.0%"},
      {R"({"method":"notifications/progress"})", "🔄 Operation unknown: 0.0%"},
      {R"({"method":"notifications/cancelled","params":{"operation_id":"op2"}})",
       "❌ Operation op2 cancelled: Unknown reason"},
      {R"({"method":"notifications/cancelled","params":{"operation_id":"op2","reason":"user"}})",
       "❌ Operation op2 cancelled: user"},
      {R"({"method":"status/update","params":{}})", std::nullopt},
      {R"({"method":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares the optionals themselves, so "no line" and "an empty line" would count as
    // different.
    EXPECT_EQ(notice_line(json::parse(c.notification)), c.line) << c.notification;
  }
}

// An install folder of the test's own (ORV_PROJECT_PATH), the scripted
// server of tests/interop as the child, and the lines it received.
class OneShotServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(install_.path() / ".orv");
    env_.set("ORV_PROJECT_PATH", install_.path().c_str());
    // Clears a DEBUG inherited from the shell that runs the tests; tests that want diagnostics set
    // it themselves.
    env_.set("DEBUG", nullptr);
  }

  // Takes the options by value because it adds the log path to them before they are dumped into a
  // single command-line argument. Each server started in one test gets the same log path.
  Result<MCPClient> start(json options, OneShotOptions client = {}) {
    options["log"] = log_path().string();
    return spawn_stdio_server("node", {std::string(ORV_INTEROP_DIR) + "/scripted_server.mjs", options.dump()},
                              std::move(client));
  }

  fs::path log_path() const { return install_.path() / "received.jsonl"; }

  // Expects one whole JSON document per line; a broken line makes json::parse throw and so fails
  // the test. A log that does not exist yet reads as an empty list.
  std::vector<json> received() const {
    std::vector<json> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // Members are destroyed in reverse order, so env_ goes before the folder that ORV_PROJECT_PATH
  // points into.
  testing::TempDir install_;
  testing::EnvGuard env_;
};

bool process_exists(std::uint32_t pid) {
  // Linux keeps the /proc entry of an ended child until its parent has waited for it, so false
  // means the child was reaped as well as stopped.
  return fs::exists("/proc/" + std::to_string(pid));
}

TEST_F(OneShotServer, HandshakeBeforeTheFirstCallOnAServerThatRefusesCallsBeforeIt) {
  auto client = start({{"require_initialized", true}});
  ASSERT_TRUE(client) << client.error().message();
  // No handshake is asked for here: call_tool has to run it by itself, or the server refuses the
  // call.
  auto result = call_tool(*client, "lookup", {{"q", "x"}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ((*result)["content"][0]["text"], R"(called lookup {"q":"x"})");

  auto lines = received();
  // An ASSERT, because indexing a shorter vector below would be undefined. The three lines are
  // initialize with id 1, the initialized notification without an id, and the call with id 2.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], json::parse(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{
      "capabilities":{"roots":{"listChanged":true}},
      "clientInfo":{"name":"orv-core","version":"1.0.0"},"protocolVersion":"2025-11-25"}})"));
  EXPECT_EQ(lines[1], json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(lines[2], json::parse(R"({"id":2,"jsonrpc":"2.0","method":"tools/call",
      "params":{"arguments":{"q":"x"},"name":"lookup"}})"));

  // A second call skips the handshake and takes the next id.
  ASSERT_TRUE(call_tool(*client, "lookup", json::object()));
  lines = received();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3]["id"], 3);
}

TEST_F(OneShotServer, CallDiagnosticsOnlyWithDebug) {
  auto client = start(json::object());
  ASSERT_TRUE(client);
  // The handshake is done by hand while DEBUG is off, so that the first row's capture holds the
  // output of the call alone.
  ASSERT_TRUE(client->negotiate_protocol());
  ASSERT_TRUE(client->send_initialized());
  struct Case {
    const char* debug;
    const char* qc_debug;
    json arguments;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {nullptr, "1", {{"thought", "why"}}, {}, {"[MCP Client]", "MCPClient Debug"}},
      {"1", nullptr, {{"thought", "why"}},
       {"🔍 [MCP Client] Calling tool 'x' with arguments: {\n  \"thought\": \"why\"\n}",
        "🔍 [MCP Client] thought in arguments: string(\"why\") (is_string: true, is_empty: false)",
        "🔍 [MCP Client] thought in request params: string(\"why\") (is_string: true, is_empty: false)",
        "🔍 [MCP Client] Sending request: {"},
       {"MCPClient Debug"}},
      {"1", "1", {{"q", 1}},
       {"🔍 [MCP Client] thought field MISSING in arguments", "🔍 [MCP Client] thought MISSING in request params",
        "🔧 MCPClient Debug:\n   Tool: x\n   Arguments: {\n  \"q\": 1\n}\n   Full Request: {"},
       {}},
      {"1", nullptr, {{"thought", 3}}, {"thought in arguments: number(3) (is_string: false, is_empty: true)"}, {}},
  };
  // The first row shows that QC_DEBUG does nothing without DEBUG, the third that both together add
  // the "MCPClient Debug" block. In the last row thought is the number 3: it counts as present,
  // but is reported with is_string false and is_empty true.
  for (const auto& c : cases) {
    env_.set("DEBUG", c.debug);
    env_.set("QC_DEBUG", c.qc_debug);
    // Held at null in each row, so that the rows differ only in DEBUG, QC_DEBUG and the arguments.
    env_.set("LD4_DEBUG", nullptr);
    ::testing::internal::CaptureStderr();
    auto result = call_tool(*client, "x", c.arguments);
    // The capture is closed and DEBUG cleared before the first assertion, since a failing ASSERT
    // leaves the test at once and would skip both.
    const std::string err = ::testing::internal::GetCapturedStderr();
    env_.set("DEBUG", nullptr);
    ASSERT_TRUE(result);
    for (const auto& text : c.present) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    for (const auto& text : c.absent) EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << err;
  }
}

TEST_F(OneShotServer, NegotiationFallsBackToTheNextVersion) {
  // Refuses the three versions tried first. Each attempt is a new initialize request with its own
  // id, so 2025-11-25 goes out as id 1 and 2024-11-05 succeeds as id 4.
  auto client = start({{"reject_versions", {"2025-11-25", "2025-06-18", "2025-03-26"}}});
  ASSERT_TRUE(client);
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto result = client->negotiate_protocol();
  const std::string err = ::testing::internal::GetCapturedStderr();
  env_.set("DEBUG", nullptr);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ((*result)["protocolVersion"], "2024-11-05");
  EXPECT_NE(err.find("Connected using fallback protocol version: 2024-11-05"), std::string::npos) << err;
  // Read before the second server starts, because that one is given the same log path.
  auto lines = received();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1]["id"], 2);
  EXPECT_EQ(lines[1]["params"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(lines[3]["id"], 4);

  // With no version left the caller gets the error of the last attempt, which is why the message
  // names 2024-11-05.
  auto none = start({{"reject_versions", {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}}});
  ASSERT_TRUE(none);
  auto failed = none->negotiate_protocol();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "MCP Error -32602: Unsupported protocol version: 2024-11-05");
}

TEST_F(OneShotServer, NoticesGoToStandardErrorAndTheReplyEndsTheExchange) {
  const json progress1 = {{"jsonrpc", "2.0"}, {"method", "notifications/progress"},
                          {"params", {{"operation_id", "op"}, {"progress", 0.5}}}};
  const json progress2 = {{"jsonrpc", "2.0"}, {"method", "notifications/progress"},
                          {"params", {{"operation_id", "op"}, {"progress", 1}, {"message", "done"}}}};
  // A reply to another id is dropped, not taken for this call's answer.
  const json stray = {{"jsonrpc", "2.0"}, {"id", 999}, {"result", {{"stray", true}}}};
  // "$ID" stands for the id of the request being answered; the scripted server fills it in.
  const json reply = {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {{"ok", true}}}};
  // A tool's list is played in order: two notices with the stray reply between them, then the real
  // answer.
  auto client = start({{"tools", {{"work", {progress1, stray, progress2, reply}}}}});
  ASSERT_TRUE(client);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto result = call_tool(*client, "work", json::object());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, json::parse(R"({"ok":true})"));
  EXPECT_NE(err.find("🔄 Operation op: 50.0%\n"), std::string::npos) << err;
  EXPECT_NE(err.find("🔄 Operation op: 100.0% - done\n"), std::string::npos) << err;
  // Standard output must stay empty: notices belong on standard error only.
  EXPECT_EQ(out, "");
}

TEST_F(OneShotServer, ServerRequestsAreAnsweredWhileTheCallWaits) {
  const json roots = {{"jsonrpc", "2.0"}, {"id", "r1"}, {"method", "roots/list"}};
  const json sampling = {{"jsonrpc", "2.0"}, {"id", "s1"}, {"method", "sampling/createMessage"},
                         {"params", json::object()}};
  // The ids mix strings and a number, so the checks below also show that each answer returns the
  // id with its own type.
  const json ping = {{"jsonrpc", "2.0"}, {"id", 77}, {"method", "ping"}};
  const json reply = {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {{"ok", true}}}};
  // The pause holds back the final reply, so the three requests arrive while the call is still
  // waiting.
  const json steps = {roots, sampling, ping, {{"$sleep", 300}}, reply};

  // Without configured roots the client must still answer roots/list, with an empty array and not
  // an error.
  for (bool with_roots : {false, true}) {
    OneShotOptions options;
    if (with_roots) options.roots = {{"file:///work/project", "project"}};
    {
      auto client = start({{"tools", {{"ask", steps}}}}, options);
      ASSERT_TRUE(client);
      auto result = call_tool(*client, "ask", json::object());
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(*result, json::parse(R"({"ok":true})"));
    }  // the server has logged every line once it has ended
    std::vector<json> answers;
    for (const auto& line : received()) {
      // The client's own requests and notifications carry a method; what remains are its answers
      // to the server.
      if (!line.contains("method")) answers.push_back(line);
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["id"], "r1");
    EXPECT_EQ(answers[0]["result"]["roots"],
              with_roots ? json::parse(R"([{"name":"project","uri":"file:///work/project"}])") : json::array());
    EXPECT_EQ(answers[1]["id"], "s1");
    // Sampling is not offered, so the server gets the standard "method not found" code instead of
    // silence.
    EXPECT_EQ(answers[1]["error"]["code"], -32601);
    EXPECT_EQ(answers[1]["error"]["message"], "Method not found");
    EXPECT_EQ(answers[2], json::parse(R"({"id":77,"jsonrpc":"2.0","result":{}})"));
    // Removes the log so that the second pass counts only its own answers.
    fs::remove(log_path());
  }
}

TEST_F(OneShotServer, FailuresOfTheExchange) {
  const json note = {{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", json::object()}};
  const json both = {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"error", {{"code", -32000}, {"message", "boom"}}},
                     {"result", json::object()}};
  // The client waits at most one second, while "slow" answers after 2500 ms. "quit" sends a
  // notice, writes to standard error and exits without answering.
  auto client = start({{"tools",
                        {{"bad", {both}},
                         {"slow", {{{"$sleep", 2500}}, {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", 1}}}},
                         {"quit", {note, {{"$stderr", "fatal: giving up\n"}}, {{"$exit", 3}}}}}}},
                      OneShotOptions{{}, std::chrono::seconds(1)});
  ASSERT_TRUE(client);
  auto bad = call_tool(*client, "bad", json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "MCP Error -32000: boom");

  auto slow = call_tool(*client, "slow", json::object());
  ASSERT_FALSE(slow);
  // Compares the first 41 characters, exactly the length of the expected text, and leaves open
  // what may follow it.
  EXPECT_EQ(slow.error().message().substr(0, 41), "Server response timed out after 1 seconds");
  // The connection stays usable after the time-out.
  auto next = call_tool(*client, "other", json::object());
  // A late answer to the slow call would carry the older id, so it cannot pass for the answer to
  // this one.
  ASSERT_TRUE(next) << next.error().message();

  auto quit = call_tool(*client, "quit", json::object());
  ASSERT_FALSE(quit);
  // The end of the child's standard error is added to the message without its last newline.
  EXPECT_EQ(quit.error().message(),
            "Server closed connection\n--- MCP server stderr (tail) ---\nfatal: giving up");
}

TEST_F(OneShotServer, DroppingTheClientEndsTheChild) {
  std::uint32_t pid = 0;
  {
    auto client = start(json::object());
    ASSERT_TRUE(client);
    // Kept outside the block because the client is gone when the number is checked again.
    pid = client->pid();
    ASSERT_TRUE(call_tool(*client, "x", json::object()));
    // Shows that the pid is listed while the client lives; without this, its absence afterwards
    // would prove nothing.
    auto listed = process::child_pids();
    EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end());
  }
  auto listed = process::child_pids();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), pid), listed.end());
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(OneShotServer, StartFailureLeavesNothingRegistered) {
  // Compared with a snapshot, so the test does not depend on the list being empty beforehand.
  const auto before = process::child_pids();
  auto client = spawn_stdio_server("no-such-program-here", {});
  ASSERT_FALSE(client);
  EXPECT_EQ(process::child_pids(), before);
}

TEST_F(OneShotServer, BundledNodeIsFoundFirstOnTheChildsPath) {
  // The install's .node/node: notes that it ran, then hands over to the
  // real node found on this process's PATH.
  const fs::path marker = install_.path() / "bundled-ran";
  const fs::path script = install_.write(".node/node", "#!/bin/sh\necho yes > '" + marker.string() +
                                                           "'\nPATH=${PATH#*:} exec node \"$@\"\n");
  // The script can only be executed with the execute bit set. It cuts the first entry off PATH,
  // turning "/x/.node:/usr/bin" into "/usr/bin"; otherwise "exec node" would find the script
  // itself again and never reach the real one.
  fs::permissions(script, fs::perms::owner_all);
  auto client = start(json::object());
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_TRUE(call_tool(*client, "x", json::object()));
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(OneShotServer, RelativeCommandsStartUnderTheInstallRoot) {
  // Started from the install root, whatever this process's working folder.
  const fs::path script = install_.write("servers/run.sh", "#!/bin/sh\npwd > started-in\nexec node \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto client = spawn_stdio_server("servers/run.sh", {std::string(ORV_INTEROP_DIR) + "/scripted_server.mjs"});
  ASSERT_TRUE(client) << client.error().message();
  // A finished call means the script is past its pwd line, so started-in is complete when it is
  // read.
  ASSERT_TRUE(call_tool(*client, "x", json::object()));
  std::string started_in = testing::read_file(install_.path() / "started-in");
  while (!started_in.empty() && started_in.back() == '\n') started_in.pop_back();
  // Compares the folders and not their spelling, so a temporary path that goes through a symbolic
  // link still matches.
  EXPECT_TRUE(fs::equivalent(started_in, install_.path())) << started_in;
}

TEST_F(OneShotServer, ServerEverythingAnswersEchoAndRoots) {
  OneShotOptions options;
  // The server has to ask the client for its roots to answer get-roots-list, so finding this URI
  // in the result covers the whole round trip.
  options.roots = {{"file:///srv/stored-root", "stored"}};
  auto client = spawn_stdio_server(
      "node", {std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js"},
      options);
  ASSERT_TRUE(client) << client.error().message();
  auto echo = call_tool(*client, "echo", {{"message", "hi"}});
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: hi");
  auto roots = call_tool(*client, "get-roots-list", json::object());
  ASSERT_TRUE(roots) << roots.error().message();
  // Searches the dumped JSON, so the test does not depend on how the server lays out its answer.
  EXPECT_NE((*roots).dump().find("file:///srv/stored-root"), std::string::npos) << roots->dump();
}

}  // namespace
}  // namespace orv::mcp_client
