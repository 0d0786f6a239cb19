// Memory references of a recipe filled through the real daemon of a
// temporary project over a seeded memory.db: only personal facts decide,
// and the record names the chunk the value came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "db/database.h"
#include "graph_memory/graph_memory.h"
#include "support/daemon_harness.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using testing::DaemonProcess;
using testing::TempDir;

// Four seeded chunks carry the cases: p:1 gives one address, f:1 a rival address under the FACT
// tag, p:2 two channels and p:3 a link under a lower-case tag. One call then resolves three
// references, so the filled, ambiguous and link outcomes are checked side by side in a single
// result.
TEST(GraphMemoryDaemon, PersonalFactsFillReferencesThroughTheDaemon) {
  TempDir dir;
  {
    // The inner block drops this test's handle before the daemon starts on the same file.
    auto db = db::Database::new_memory((dir.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    testing::exec(**db,
                  "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
                  "chunk_tag, pinned) VALUES "
                  "('p:1', 'MEMORY.md', 1, 1, 'My manager is Lee, lee@corp.io.', 'h1', 'm', NULL, 1), "
                  "('f:1', 'MEMORY.md', 2, 2, 'The manager of the other team is kim@corp.io', 'h2', 'm', 'FACT', 0), "
                  "('p:2', 'MEMORY.md', 3, 3, 'Standups happen in #ops-daily or #ops', 'h3', 'm', 'PREF', 0), "
                  "('p:3', 'MEMORY.md', 4, 4, 'Release notes live at https://notes.example.io/r', 'h4', 'm', 'pref', 0)");
  }
  DaemonProcess daemon(dir.path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
  // The searcher below needs a daemon that already answers, so the test waits for the socket
  // rather than race the startup.
  ASSERT_TRUE(daemon.wait_answering(dir.path() / ".orv/daemon.sock")) << daemon.stderr_text();

  testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", dir.path().c_str());
  env.set("ORT_DYLIB_PATH", nullptr);
  std::ostringstream err;
  const std::string text =
      R"({"to": "{@manager}", "channel": "{@standups}", "link": "{@release notes}"})";
  auto r = graph_memory::resolve_args_from_memory(
      text, graph_memory::daemon_searcher(dir.path() / "memory.db"), err);
  EXPECT_EQ(err.str(), "");
  // An unresolved reference stays in the text exactly as written, and the arguments around it are
  // still filled.
  EXPECT_EQ(r.text,
            R"({"to": "lee@corp.io", "channel": "{@standups}", "link": "https://notes.example.io/r"})");
  ASSERT_EQ(r.resolutions.size(), 3u);
  EXPECT_EQ(graph_memory::resolution_json(r.resolutions[0]).dump(),
            R"({"arg_key":"to","chunk_id":"p:1","needs_confirm":true,"query":"manager","value":"lee@corp.io"})");
  // The candidates come in sorted order, #ops before #ops-daily, although the chunk names them the
  // other way round.
  EXPECT_EQ(r.resolutions[1].unresolved_because,
            "memory offers more than one (#ops, #ops-daily) — pick one rather than have it guessed");
  EXPECT_EQ(r.resolutions[2].chunk_id, "p:3");
  // A link is taken as it is, while the address above asks for confirmation.
  EXPECT_FALSE(r.resolutions[2].needs_confirm);
}

}  // namespace
}  // namespace orv
