// `orv-core mcp-server` over standard input and output, run as an assistant
// client runs it: the exact reply lines, answers to bad input, the profiles
// of the command line, the audit rows and their pruning, and the end of the
// process when its output is gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

// Puts the subcommand ahead of the flags. The vector is taken by value, so the caller's flags stay
// as they were.
std::vector<std::string> with(std::vector<std::string> flags) {
  flags.insert(flags.begin(), "mcp-server");
  return flags;
}

// Splits at line ends and marks a last piece that has none, so a reply missing its newline fails
// an exact comparison: "a\nb" gives "a" and "b<no line end>", while "a\n" gives just "a".
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  if (start < out.size()) lines.push_back(out.substr(start) + "<no line end>");
  return lines;
}

// Runs one server to its end with all input supplied up front. A test that must look at something
// while the server is still running uses Session instead.
RunResult serve(const TempDir& dir, const std::string& input, std::vector<std::string> flags = {}) {
  RunOptions options = in_project(dir.path());
  options.input = input;
  return run_orv(with(std::move(flags)), options);
}

// Joins each audit row into one string, oldest first. In SQL, joining with a NULL makes the whole
// string NULL, so the nullable label and duration are replaced by '-' and 'none'.
std::vector<std::string> audit_rows(const TempDir& dir) {
  auto db = open_core(dir.path() / "orv-core.db");
  return texts(*db,
               "SELECT client_id || '|' || ifnull(label, '-') || '|' || transport || '|' || profile || "
               "'|' || vault || '|' || tool || '|' || outcome || '|' || ifnull(duration_ms, 'none') "
               "FROM mcp_egress_audit ORDER BY id");
}

// Eight input lines give six replies. The ping without an id is a notification and the blank line
// is skipped, so neither is answered. The lone brace is a parse error, the array is refused as a
// whole with a null id, and the last ping is answered although its line has no newline.
TEST(McpServerStdio, ExactLinesOfOneSession) {
  TempDir dir;
  const RunResult r = serve(dir,
                            "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n"
                            "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"
                            "\n"
                            "{\n"
                            "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}\n"
                            "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/call\",\"params\":{\"name\":\"qc_nope\"}}\n"
                            "[{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"ping\"}]\n"
                            "{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"ping\"}");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                R"({"id":7,"jsonrpc":"2.0","result":{}})",
                R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
                R"({"id":8,"jsonrpc":"2.0","result":{}})",
                R"({"error":{"code":-32601,"message":"Tool not found: qc_nope"},"id":9,"jsonrpc":"2.0"})",
                R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})",
                R"({"id":11,"jsonrpc":"2.0","result":{}})",
            }));
}

// The first line holds the byte c3 followed by 28, which is not valid UTF-8 because c3 must be
// followed by a continuation byte. It gets a parse error with a null id, even though the line
// carries id 2.
TEST(McpServerStdio, BadBytesAndOverlongLinesAreAnsweredAndServingGoesOn) {
  TempDir dir;
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  // Padded with spaces to exactly 16 MiB, and one byte more.
  const std::size_t limit = 16 * 1024 * 1024;
  // Trailing spaces are legal JSON whitespace, so only the length can make the padded ping fail.
  // At 16777216 bytes without its newline it is answered; one more space makes it an invalid
  // request, and the short ping after it shows that reading resumes at the next line.
  const std::string at_limit = ping + std::string(limit - ping.size(), ' ');
  const RunResult r = serve(dir, "{\"id\":2,\"method\":\"p\xc3\x28ing\"}\n" + at_limit + "\n" +
                                     at_limit + " \n" + ping + "\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
                R"({"id":1,"jsonrpc":"2.0","result":{}})",
                R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})",
                R"({"id":1,"jsonrpc":"2.0","result":{}})",
            }));
}

// Nesting is bounded at 256 before the line is parsed, however deep the
// line goes; the server answers the refusal and serves the next line.
TEST(McpServerStdio, ANestingPastTheBoundIsAParseErrorAndServingGoesOn) {
  TempDir dir;
  const auto ping_with = [](std::size_t depth) {
    // The brackets are balanced, so each line is valid JSON and depth alone decides the outcome:
    // depth 2 gives the params {"x":[[]]}.
    return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"x\":" +
           std::string(depth, '[') + std::string(depth, ']') + "}}\n";
  };
  // The message object and params take two levels.
  const RunResult r = serve(dir, ping_with(254) + ping_with(255) + ping_with(1'000'000) +
                                     "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // The id is null although each line carries id 1, since the refusal comes before the message is
  // parsed.
  const std::string too_deep =
      R"({"error":{"code":-32700,"message":"invalid JSON: nesting deeper than 256"},"id":null,"jsonrpc":"2.0"})";
  // Depth 254 plus the two outer levels is exactly 256 and passes; 255 makes 257 and is refused,
  // as is the line a million deep.
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 R"({"id":1,"jsonrpc":"2.0","result":{}})",
                                 too_deep,
                                 too_deep,
                                 R"({"id":2,"jsonrpc":"2.0","result":{}})",
                             }));
}

// No flags means the full profile. The --allow-remember flag adds one tool to memory, 6 to 7, but
// leaves dev at 18. Adding a tool to the catalogue or to a profile means updating these counts.
TEST(McpServerStdio, TheCommandLineChoosesTheProfile) {
  const struct {
    std::vector<std::string> flags;
    std::size_t tools;
  } cases[] = {
      {{}, 29},
      {{"--profile", "full"}, 29},
      {{"--profile", "dev"}, 18},
      {{"--profile", "dev", "--allow-remember"}, 18},
      {{"--profile", "memory"}, 6},
      {{"--profile", "memory", "--allow-remember"}, 7},
      {{"--profile", "custom:qc_brief"}, 1},
  };
  // Each case gets a fresh project, so nothing one server stores can affect the next.
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult r = serve(dir, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n", c.flags);
    ASSERT_EQ(r.code, 0) << r.err;
    const json reply = json::parse(r.out);
    EXPECT_EQ(reply["result"]["tools"].size(), c.tools) << ::testing::PrintToString(c.flags);
  }
}

// The same bad name is tried with and without --http, and both end with code 1, the same message
// and no reply to the waiting ping, so the profile is checked whichever transport is asked for.
TEST(McpServerStdio, AnUnknownProfileEndsTheCommandBeforeServing) {
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"--profile", "memory+remember"},
        std::vector<std::string>{"--profile", "memory+remember", "--http"}}) {
    TempDir dir;
    const RunResult r = serve(dir, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", flags);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: unknown profile 'memory+remember' (full | dev | memory | custom:a,b)\n");
    EXPECT_EQ(r.out, "");
  }
}

// An unknown name for --tool does not stop the server from starting: the list request gets the
// error and the process still ends with code 0.
TEST(McpServerStdio, ASingleToolOfAnotherNameIsUnknown) {
  TempDir dir;
  const RunResult r = serve(dir, "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n",
                            {"--tool", "qc_skills_create"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"error\":{\"code\":-32601,\"message\":\"Unknown tool: qc_skills_create\"},\"id\":3,"
            "\"jsonrpc\":\"2.0\"}\n");
}

// The memory profile leaves out qc_remind, so the call gets a protocol error rather than a tool
// result. The attempt is still audited: without --client-id the client is unattributed-stdio with
// no label, the vault defaults to portable, and the duration stays NULL.
TEST(McpServerStdio, AWithheldToolIsDeniedWithOneRowWithoutDuration) {
  TempDir dir;
  const RunResult r = serve(dir,
                            "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":"
                            "\"qc_remind\",\"arguments\":{\"text\":\"t\",\"when\":\"tomorrow\"}}}\n",
                            {"--profile", "memory"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"error\":{\"code\":-32601,\"message\":\"tool 'qc_remind' is not available to this "
            "client (profile: memory)\"},\"id\":4,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(audit_rows(dir),
            (std::vector<std::string>{"unattributed-stdio|-|stdio|memory|portable|qc_remind|denied|none"}));
}

// A server started without waiting, fed and read line by line.
struct Session {
  // Tests reach into the child directly to close its input, take its output or wait for its exit.
  process::Child child;
  static Session start(const TempDir& dir, std::vector<std::string> flags) {
    process::SpawnOptions options = orv_spawn_options(with(std::move(flags)), in_project(dir.path()));
    options.in = process::Stdio::pipe;
    auto child = process::spawn(options);
    EXPECT_TRUE(child) << child.error().chain();
    return Session{std::move(*child)};
  }
  // The line must go out in a single write; a short write counts as a failure. A failed assertion
  // here returns from send only, not from the calling test.
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(child.stdin_fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next reply line, or "" when none comes within 10 s.
  std::string reply() {
    std::string line;
    // Reads one byte at a time so that nothing of a following reply is consumed and lost. Polling
    // in 100 ms slices lets the deadline be checked again while the server is silent. If the
    // output ends or time runs out midway, the partial line is returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{.fd = child.stdout_fd(), .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(child.stdout_fd(), &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
};

TEST(McpServerStdio, TheRowIsStoredBeforeTheReplyAndNamesTheClient) {
  TempDir dir;
  dir.write("a.txt", "a");
  // The padding in both values is deliberate: the client id is stored trimmed, as client and as
  // label, while the row keeps the vault text with its spaces.
  Session s = Session::start(dir, {"--client-id", "  my-ide ", "--vault", " work ", "--profile", "dev"});
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qc_workspace_list_dir","arguments":{"path":"."}}})");
  const json reply = json::parse(s.reply());
  EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("a.txt"), std::string::npos)
      << reply.dump();
  // The server is still running: the row was written before the reply.
  const std::vector<std::string> rows = audit_rows(dir);
  ASSERT_EQ(rows.size(), 1u);
  // Finding the text at position 0 makes this a prefix check; the duration after the last bar
  // differs from run to run.
  EXPECT_EQ(rows[0].rfind("my-ide|my-ide|stdio|dev| work |qc_workspace_list_dir|ok|", 0), 0u) << rows[0];
  // The vault the tools see is the --vault text trimmed.
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  const json list = json::parse(s.reply());
  // One description that quotes the trimmed vault name is enough; not every tool has to mention
  // it.
  bool named = false;
  for (const json& tool : list["result"]["tools"])
    named = named || tool["description"].get<std::string>().find("\"work\"") != std::string::npos;
  EXPECT_TRUE(named) << list.dump();
  // End of input is what lets the server finish; with the pipe left open, the wait below could
  // block.
  s.child.close_stdin();
  auto status = s.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(McpServerStdio, RowsOlderThanThirtyDaysArePrunedAtStart) {
  TempDir dir;
  // Creates the database and its tables, so that rows can be planted before any server has run.
  ASSERT_EQ(run_orv({"migrate"}, in_project(dir.path())).code, 0);
  {
    // The inner block releases this connection before the server opens the same file. The ages of
    // 31 and 29 days sit one day either side of the limit.
    auto db = open_core(dir.path() / "orv-core.db");
    exec(*db,
         "INSERT INTO mcp_egress_audit (client_id, transport, profile, vault, tool, outcome, at) VALUES "
         "('old', 'stdio', 'full', 'portable', 'qc_brief', 'ok', datetime('now', '-31 days')),"
         "('recent', 'stdio', 'full', 'portable', 'qc_brief', 'ok', datetime('now', '-29 days'))");
  }
  // Empty input is enough, since pruning happens at start-up and needs no request.
  const RunResult r = serve(dir, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto db = open_core(dir.path() / "orv-core.db");
  EXPECT_EQ(texts(*db, "SELECT client_id FROM mcp_egress_audit"), std::vector<std::string>{"recent"});
}

TEST(McpServerStdio, AMemoryDatabaseThatDoesNotOpenLeavesTheServerRunning) {
  TempDir dir;
  // A directory standing where the memory database file belongs makes opening it fail.
  std::filesystem::create_directories(dir.path() / "memory.db" / "inside");
  const RunResult r = serve(dir, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(McpServerStdio, AClosedOutputEndsTheServerWithAnError) {
  TempDir dir;
  Session s = Session::start(dir, {});
  ::close(s.child.take_stdout());
  // The reading end is already closed, so the reply to this ping cannot be written. Standard input
  // is still open, so the exit with code 1 comes from the failed write and not from end of input.
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  auto status = s.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
}

}  // namespace
}  // namespace orv::testing
