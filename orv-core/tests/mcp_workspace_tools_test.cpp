// The workspace tools through `orv-core mcp-server` over standard input and
// output: the answers an assistant sees for the guard's refusals, the
// secrets, paths with control characters, a command and a command that runs
// out of time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/mcp_stdio_lines.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The result of each reply, in order, without the "context" member that
// every successful result carries (the dispatch's tests read it).
std::vector<json> results(const RunResult& r) {
  // Only text up to a newline counts as a reply, so a last piece without one is dropped. A reply
  // with no "result" member gives a null entry and still takes its place, which lets callers index
  // the answers by the order of their calls.
  std::vector<json> out;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    json result = json::parse(r.out.substr(start, end - start)).value("result", json());
    // Refusals are kept whole: a "context" member on one of them would stay in and fail the
    // comparison with text_result.
    if (result.is_object() && !result.value("isError", false)) {
      EXPECT_TRUE(result.contains("context")) << result.dump();
      result.erase("context");
    }
    out.push_back(std::move(result));
  }
  return out;
}

// The object a tool call is expected to return. "isError" is added only for a refusal, so a
// success that carried "isError": false would not compare equal.
json text_result(std::string text, bool error) {
  json result = {{"content", json::array({{{"text", std::move(text)}, {"type", "text"}}})}};
  if (error) result["isError"] = true;
  return result;
}

// Waits about a second at most, 100 tries 10 ms apart, for the process to be gone or a zombie.
// Signal 0 delivers nothing and only asks whether the pid exists. A killed process that nobody has
// reaped still exists by that test, hence the look at its state in /proc.
bool ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may hold a ')' itself, so the last one is taken.
    // In "123 (sleep) Z 1" it is at index 10 and the state letter at index 12.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(McpWorkspaceTools, AnswersAsTheAssistantSeesThem) {
  TempDir dir;
  // This file really exists beside the project, so the refusal to read it cannot be mistaken for a
  // missing file.
  dir.write("outside/x", "outside\n");
  const fs::path root = dir.path() / "project";
  dir.write("project/.env", "ORV_TOKEN=secret\n");
  dir.write("project/.orv/console.token", "0123\n");
  dir.write("project/notes.txt", "hi there\n");
  // "out/new.txt" has no ".." and looks like a path inside the project; only following this link
  // shows that it leaves it.
  fs::create_directory_symlink(dir.path() / "outside", root / "out");
  // The write tool answers with the resolved path, which differs from root when the temporary
  // folder is itself reached through a link.
  const fs::path canon = fs::canonical(root);

  RunOptions options = in_project(root);
  // The server gets the variable, but the commands it runs must not. Call 7 prints "none" only
  // when the variable is unset: without a colon in ${ORV_TOKEN-none}, an empty value would print
  // as empty.
  options.env.emplace_back("ORV_TOKEN", "must-not-leak");
  // Order matters: call 8 creates the folder sub that call 9 lists, and call 9 also shows that a
  // leading slash is taken from the project root. "a..b" climbs nowhere, yet a write refuses any
  // ".." in the name.
  options.input = tools_call_line(1, "qc_workspace_write_file", {{"path", "a..b"}, {"content", "x"}}) +
                  tools_call_line(2, "qc_workspace_read_file", {{"path", "../outside/x"}}) +
                  tools_call_line(3, "qc_workspace_write_file", {{"path", "out/new.txt"}, {"content", "x"}}) +
                  tools_call_line(4, "qc_workspace_read_file", {{"path", ".env"}}) +
                  tools_call_line(5, "qc_workspace_read_file", {{"path", ".orv/console.token"}}) +
                  tools_call_line(6, "qc_workspace_run_command", {{"command", "echo hi"}}) +
                  tools_call_line(7, "qc_workspace_run_command", {{"command", "echo ${ORV_TOKEN-none}"}}) +
                  tools_call_line(8, "qc_workspace_write_file", {{"path", "sub/new.txt"}, {"content", "new"}}) +
                  tools_call_line(9, "qc_workspace_list_dir", {{"path", "/sub"}}) +
                  tools_call_line(10, "qc_workspace_read_file", {{"path", "notes.txt"}});
  const RunResult r = run_orv({"mcp-server"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<json> want = {
      text_result("path may not contain ..", true),
      text_result("path outside project: ../outside/x", true),
      text_result("path outside project: out/new.txt", true),
      text_result("path not available to MCP clients: .env", true),
      text_result("path not available to MCP clients: .orv/console.token", true),
      text_result("exit_code: 0\nstdout:\nhi\n\nstderr:\n", false),
      text_result("exit_code: 0\nstdout:\nnone\n\nstderr:\n", false),
      text_result("wrote " + (canon / "sub/new.txt").string(), false),
      text_result("new.txt", false),
      text_result("hi there\n", false),
  };
  EXPECT_EQ(results(r), want);
  // The refusal text alone would not prove that nothing was written through the link.
  EXPECT_FALSE(fs::exists(dir.path() / "outside/new.txt"));
  EXPECT_EQ(read_file(root / "sub/new.txt"), "new");
}

// The string arguments of a tool's declared input that name a file or folder.
bool is_path_argument(const std::string& name) {
  // Matches the whole name or its last part after an underscore: "path" and "file_path" count,
  // "filepath" and "profile" do not.
  for (const char* word : {"path", "file", "folder", "dir", "directory"})
    if (name == word || name.ends_with(std::string("_") + word)) return true;
  return false;
}

// A property whose "type" is "string" or a list holding it.
bool takes_text(const json& schema) {
  // A schema with no "type" gives null here and so counts as not text; ["string", "null"] counts
  // as text.
  const json type = schema.value("type", json());
  return type == "string" || (type.is_array() && std::ranges::count(type, json("string")) > 0);
}

// Two server runs: the first asks which tools exist, the second calls each declared path argument
// with good and bad names. The tests of the answers are followed by a comparison of the folder
// before and after, so a tool that refuses but still touches a file fails too.
TEST(McpWorkspaceTools, EveryPathArgumentRefusesControlCharactersAndChangesNothing) {
  TempDir dir;
  dir.write(".env", "ORV_TOKEN=keep\n");
  dir.write("notes.txt", "hi there\n");
  RunOptions options = in_project(dir.path());
  options.input = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}.dump() + "\n";
  const RunResult listed = run_orv({"mcp-server"}, options);
  ASSERT_EQ(listed.code, 0) << listed.err;
  const json tools = json::parse(listed.out.substr(0, listed.out.find('\n')))["result"]["tools"];

  // (tool, argument) for every declared path argument.
  std::vector<std::pair<std::string, std::string>> targets;
  for (const json& tool : tools) {
    // A tool without declared properties yields an empty object and adds no targets.
    const json properties = tool["inputSchema"].value("properties", json::object());
    for (const auto& [name, schema] : properties.items())
      if (takes_text(schema) && is_path_argument(name))
        targets.emplace_back(tool["name"].get<std::string>(), name);
  }
  // Without this check, a name rule that matched nothing would leave targets empty and the loops
  // below would pass without testing a tool.
  for (const char* must : {"qc_workspace_read_file", "qc_workspace_write_file",
                           "qc_workspace_append_file", "qc_workspace_list_dir", "qc_load_skill"})
    EXPECT_TRUE(std::ranges::any_of(targets, [&](const auto& t) { return t.first == must; })) << must;

  // The explicit lengths keep the NUL bytes, at which a plain C string would end. Cut at the NUL,
  // the first two would name the existing .env and orv-core.db, which is the mix-up to be refused.
  const std::string bad[] = {std::string(".env\0", 5), std::string("orv-core.db\0x", 13),
                             "notes.txt\r", "notes.txt\n", "new\x1f.txt", std::string("\0", 1)};
  // Replies are found again by position: all clean calls come first, then six bad calls per
  // target. With 5 targets, target 1 with bad name 2 is reply 5 + 1 * 6 + 2 = 13, counted from 0.
  std::string input;
  int id = 0;
  // First a clean call of each: a tool this build lacks answers so to any path.
  for (const auto& [tool, argument] : targets)
    input += tools_call_line(++id, tool, {{argument, "clean.txt"}, {"content", "X"}, {"line", "X"}});
  for (const auto& [tool, argument] : targets)
    for (const std::string& path : bad)
      input += tools_call_line(++id, tool, {{argument, path}, {"content", "X"}, {"line", "X"}});

  // The databases exist now: an open of orv-core.db would find it.
  const auto before = tree_snapshot(dir.path());
  ASSERT_TRUE(before.contains("orv-core.db") || before.contains("memory.db"));
  options.input = input;
  const RunResult r = run_orv({"mcp-server"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<json> replies = results(r);
  // Fatal on a mismatch, because the loops below index by this count: seven replies for each
  // target.
  ASSERT_EQ(replies.size(), targets.size() * (1 + std::size(bad)));
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const std::string clean = replies[t]["content"][0]["text"].get<std::string>();
    const bool absent = clean.starts_with(targets[t].first + " is not available in this build yet");
    for (std::size_t b = 0; b < std::size(bad); ++b) {
      const json& reply = replies[targets.size() + t * std::size(bad) + b];
      const std::string text = reply["content"][0]["text"].get<std::string>();
      // Dumping as JSON escapes the control characters, so the failing name is readable in the
      // trace.
      SCOPED_TRACE(targets[t].first + " " + json(bad[b]).dump());
      EXPECT_EQ(reply.value("isError", false), true);
      // The call must fail in either case, but the exact wording is waived for an absent tool that
      // repeats its clean answer.
      if (!(absent && text == clean)) {
        EXPECT_EQ(text, "path contains a control character");
      }
    }
  }
  // Take out what the clean calls wrote, the log's new invocation line and
  // the audit rows the server adds to orv-core.db (through its journal), and
  // the folder is as it was.
  auto after = tree_snapshot(dir.path());
  // Makes sure that the erase below removes only a file that appeared during the calls.
  EXPECT_FALSE(before.contains("clean.txt"));
  after.erase("clean.txt");
  const std::string log = ".orv/system.log";
  if (after.contains(log)) {
    // The log may only grow: its old text must still lead the new one. Putting the old text back
    // then lets the general comparison below cover the log as well.
    const std::string old_log = before.contains(log) ? before.at(log) : "";
    EXPECT_TRUE(after[log].starts_with(old_log));
    if (before.contains(log)) after[log] = old_log;
    else after.erase(log);
  }
  // The core database is whole pages under its header: a truncation or an
  // appended line would break that.
  const std::string core = after["orv-core.db"];
  // A SQLite header takes 100 bytes. The check must be fatal, since bytes 16 and 17 are read
  // below; a missing file gives empty text and stops here.
  ASSERT_GE(core.size(), 100u);
  EXPECT_TRUE(core.starts_with(std::string("SQLite format 3\0", 16)));
  // The page size is stored high byte first: 0x10 0x00 gives 4096. The casts stop a byte of 0x80
  // or more from turning negative where char is signed.
  const std::size_t page = (static_cast<unsigned char>(core[16]) << 8) | static_cast<unsigned char>(core[17]);
  EXPECT_EQ(core.size() % page, 0u) << core.size();
  auto own = [](auto& snapshot) {
    for (const char* name : {"orv-core.db", "orv-core.db-wal", "orv-core.db-shm"}) snapshot.erase(name);
  };
  auto before_rest = before;
  own(before_rest);
  own(after);
  for (const auto& [name, bytes] : before_rest)
    EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name << " changed";
  // The loop above finds changed and removed files; this one finds added ones.
  for (const auto& [name, bytes] : after) EXPECT_TRUE(before_rest.contains(name)) << name << " is new";
  EXPECT_EQ(read_file(dir.path() / ".env"), "ORV_TOKEN=keep\n");
}

// The shell starts one sleep in the background, notes its pid and waits in a second one, so the
// one-second limit strikes while both run.
TEST(McpWorkspaceTools, ACommandOutOfTimeIsStoppedWithItsChildren) {
  TempDir dir;
  RunOptions options = in_project(dir.path());
  options.input = tools_call_line(1, "qc_workspace_run_command",
                            {{"command", "sleep 30 & echo $! > bg.pid; sleep 30"}, {"timeout_secs", 1}}) +
                  tools_call_line(2, "qc_workspace_run_command", {{"command", "echo after"}});
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run_orv({"mcp-server"}, options);
  // Far below the 30 seconds of either sleep, so a server that waited for one of them would fail.
  // The background sleep inherits the shell's output, which could also keep a reader waiting for
  // its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(r.code, 0) << r.err;
  // Running out of time is an ordinary result with exit code 124, not a tool error, and the second
  // answer shows that the server goes on serving.
  EXPECT_EQ(results(r),
            (std::vector<json>{
                text_result("exit_code: 124\nstdout:\n\nstderr:\ntimed out after 1s; the command was stopped\n", false),
                text_result("exit_code: 0\nstdout:\nafter\n\nstderr:\n", false),
            }));
  // Stopping only the shell would leave this background process running.
  EXPECT_TRUE(ended(std::stoi(read_file(dir.path() / "bg.pid"))));
}

}  // namespace
}  // namespace orv::testing
