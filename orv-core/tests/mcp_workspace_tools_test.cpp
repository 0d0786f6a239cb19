// The workspace tools through `orv-core mcp-server` over standard input and
// output: the answers an assistant sees for the guard's refusals, the
// secrets, a command and a command that runs out of time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string call_line(int id, std::string_view tool, const json& arguments) {
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                  {"params", {{"name", tool}, {"arguments", arguments}}}};
  return message.dump() + "\n";
}

// The result of each reply, in order.
std::vector<json> results(const RunResult& r) {
  std::vector<json> out;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(json::parse(r.out.substr(start, end - start)).value("result", json()));
  return out;
}

json text_result(std::string text, bool error) {
  json result = {{"content", json::array({{{"text", std::move(text)}, {"type", "text"}}})}};
  if (error) result["isError"] = true;
  return result;
}

bool ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(McpWorkspaceTools, AnswersAsTheAssistantSeesThem) {
  TempDir dir;
  dir.write("outside/x", "outside\n");
  const fs::path root = dir.path() / "project";
  dir.write("project/.env", "ORV_TOKEN=secret\n");
  dir.write("project/.orv/console.token", "0123\n");
  dir.write("project/notes.txt", "hi there\n");
  fs::create_directory_symlink(dir.path() / "outside", root / "out");
  const fs::path canon = fs::canonical(root);

  RunOptions options = in_project(root);
  options.env.emplace_back("ORV_TOKEN", "must-not-leak");
  options.input = call_line(1, "qc_workspace_write_file", {{"path", "a..b"}, {"content", "x"}}) +
                  call_line(2, "qc_workspace_read_file", {{"path", "../outside/x"}}) +
                  call_line(3, "qc_workspace_write_file", {{"path", "out/new.txt"}, {"content", "x"}}) +
                  call_line(4, "qc_workspace_read_file", {{"path", ".env"}}) +
                  call_line(5, "qc_workspace_read_file", {{"path", ".orv/console.token"}}) +
                  call_line(6, "qc_workspace_run_command", {{"command", "echo hi"}}) +
                  call_line(7, "qc_workspace_run_command", {{"command", "echo ${ORV_TOKEN-none}"}}) +
                  call_line(8, "qc_workspace_write_file", {{"path", "sub/new.txt"}, {"content", "new"}}) +
                  call_line(9, "qc_workspace_list_dir", {{"path", "/sub"}}) +
                  call_line(10, "qc_workspace_read_file", {{"path", "notes.txt"}});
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
  EXPECT_FALSE(fs::exists(dir.path() / "outside/new.txt"));
  EXPECT_EQ(read_file(root / "sub/new.txt"), "new");
}

TEST(McpWorkspaceTools, ACommandOutOfTimeIsStoppedWithItsChildren) {
  TempDir dir;
  RunOptions options = in_project(dir.path());
  options.input = call_line(1, "qc_workspace_run_command",
                            {{"command", "sleep 30 & echo $! > bg.pid; sleep 30"}, {"timeout_secs", 1}}) +
                  call_line(2, "qc_workspace_run_command", {{"command", "echo after"}});
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run_orv({"mcp-server"}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(results(r),
            (std::vector<json>{
                text_result("exit_code: 124\nstdout:\n\nstderr:\ntimed out after 1s; the command was stopped\n", false),
                text_result("exit_code: 0\nstdout:\nafter\n\nstderr:\n", false),
            }));
  EXPECT_TRUE(ended(std::stoi(read_file(dir.path() / "bg.pid"))));
}

}  // namespace
}  // namespace orv::testing
