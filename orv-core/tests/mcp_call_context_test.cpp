// The "context" member through the real `orv-core mcp-server` over a real
// daemon in a temporary project whose memory.db holds chunks of two vaults:
// a client of vault "work" gets only work memories for its call's "query",
// whatever tool it calls, and the same memories come back on the next call
// from the prompt cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/mcp_stdio_lines.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

constexpr const char* kMemorySql =
    "INSERT INTO memory_vaults (name, rules_json) VALUES ('work', '{\"scopes\":[\"work:\"]}'), "
    "('home', '{\"scopes\":[\"home:\"]}');"
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) VALUES "
    "('w1', 'MEMORY.md', 1, 1, 'The tea budget for the office is approved', 'h1', 'm', 'work:ops'), "
    "('p1', 'MEMORY.md', 2, 2, 'Tea with grandma every Sunday, tea and cake', 'h2', 'm', 'home:family'), "
    "('w2', 'MEMORY.md', 3, 3, 'Order green tea for the team', 'h3', 'm', 'work:ops');";

TEST(McpCallContext, AWorkClientsContextHoldsOnlyWorkMemories) {
  TempDir dir;
  {
    auto memory = db::Database::new_memory((dir.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    exec(**memory, kMemorySql);
  }
  DaemonProcess daemon(dir.path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
  ASSERT_TRUE(daemon.wait_answering(dir.path() / ".orv/daemon.sock")) << daemon.stderr_text();

  RunOptions options = in_project(dir.path());
  options.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
  // A tool that has no use for "query" still gets the memories it names.
  options.input = tools_call_line(1, "qc_workspace_list_dir", {{"query", "tea"}}) +
                  tools_call_line(2, "qc_workspace_list_dir", {{"query", "tea"}}) +
                  tools_call_line(3, "qc_workspace_list_dir", json::object());
  const RunResult r = run_orv({"mcp-server", "--vault", "work"}, options);
  ASSERT_EQ(r.code, 0) << r.err;

  std::vector<json> contexts;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    contexts.push_back(json::parse(r.out.substr(start, end - start)).at("result").at("context"));
  ASSERT_EQ(contexts.size(), 3u) << r.out;

  const json& memories = contexts[0].at("memories");
  std::vector<std::string> texts;
  for (const json& m : memories) {
    EXPECT_EQ(m.at("path"), "MEMORY.md");
    EXPECT_TRUE(m.at("score").is_number()) << m.dump();
    texts.push_back(m.at("text").get<std::string>());
  }
  std::ranges::sort(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"Order green tea for the team",
                                             "The tea budget for the office is approved"}))
      << memories.dump();
  EXPECT_EQ(contexts[1].at("memories"), memories);
  EXPECT_EQ(contexts[2].at("memories"), json::array());
  EXPECT_EQ(contexts[0].at("presence").at("cwd"), std::filesystem::canonical(dir.path()).string());
}

}  // namespace
}  // namespace orv::testing
