// The daemon's "prompt" command on the real binary over a small memory.db
// without vectors, so that only the keyword leg can answer: a memory that is
// the one match of its file is injected, and the person's own untagged
// daily-log bullet comes without the untrusted fence.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/gateway_fixture.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// SQL that must succeed, on a file the daemon may hold open.
void exec_sql(const fs::path& file, const std::string& sql) { testing::exec(*testing::open_core(file), sql); }

TEST(PromptLoneMemoryE2E, TheOnlyMatchingChunkIsInjected) {
  struct Case {
    const char* name;
    std::vector<std::string> others;  // chunks that do not match the prompt
  };
  const std::vector<Case> cases = {
      {"one chunk in the file", {}},
      {"one of two chunks", {"Tea in the morning before work"}},
  };
  const std::string line = "- [memory/2026-04-19.md] I paddle a green kayak on weekends\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / ".orv" / "workspace");
    {
      auto core = db::Database::new_((root / "orv-core.db").string());
      ASSERT_TRUE(core) << core.error().chain();
      ASSERT_TRUE((*core)->insert_self_principal({"principal:person:me", "self", "Me", {}}));
      auto memory = db::Database::new_memory((root / "memory.db").string());
      ASSERT_TRUE(memory) << memory.error().chain();
    }
    exec_sql(root / "memory.db",
             "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) "
             "VALUES ('k:1', 'memory/2026-04-19.md', 1, 1, 'I paddle a green kayak on weekends', "
             "'h1', 'm', 'web')");
    for (std::size_t i = 0; i < c.others.size(); ++i)
      exec_sql(root / "memory.db",
               "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
               "scope) VALUES ('o:" +
                   std::to_string(i) + "', 'MEMORY.md', 1, 1, '" + c.others[i] +
                   "', 'h', 'm', 'web')");
    (void)testing::make_gateway_db(root);
    testing::DaemonProcess daemon(root, {"daemon", "start"},
                                  {{"ORT_DYLIB_PATH", std::nullopt},
                                   {"ORV_MEMORY_RERANKER", "0"},
                                   {"ORV_MEMORY_VECTOR_CACHE", "0"},
                                   {"ORV_MEMORY_AGE_LABELS", "0"}});
    const fs::path socket = root / ".orv/daemon.sock";
    ASSERT_TRUE(daemon.wait_answering(socket)) << daemon.stderr_text();

    const json request = {
        {"cmd", "prompt"},
        {"payload", {{"hook_json", json{{"prompt", "which kayak do I paddle"}}.dump()}}}};
    auto raw = testing::exchange_raw(socket, request.dump() + "\n", 15s);
    ASSERT_TRUE(raw && !raw->empty()) << daemon.stderr_text();
    const json reply = json::parse(*raw, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << *raw;
    ASSERT_EQ(reply.value("ok", false), true) << reply;
    const json data = reply.value("data", json::object());
    ASSERT_TRUE(data.contains("additional_context")) << reply;
    const std::string context = data.at("additional_context").get<std::string>();
    EXPECT_NE(context.find(line), std::string::npos) << context << daemon.stderr_text();
    EXPECT_EQ(context.find("<untrusted_memory"), std::string::npos) << context;
  }
}

}  // namespace
}  // namespace orv
