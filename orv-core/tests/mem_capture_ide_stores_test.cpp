// End-to-end `orv-core mem capture-ide` over the Codex, Hermes and OpenClaw
// stores: the built program in a temporary project that is also its home
// folder, the stores written with SQLite and plain files, the captured
// conversations read back from a gateway.db made as the console makes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/gateway_fixture.h"
#include "support/orv_binary.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

struct Stores {
  TempDir dir;
  fs::path gateway = gateway_db_under(dir.path());
  RunOptions options = in_project(dir.path());

  Stores() {
    create_gateway_db(gateway);
    options.env.push_back({"HERMES_SESSION_ID", std::nullopt});
  }
  RunResult capture(std::string_view source) const {
    return run_orv({"mem", "capture-ide", "--source", std::string(source), "--json"}, options);
  }
  void sql(const fs::path& file, std::string_view text) const {
    fs::create_directories(file.parent_path());
    auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(conn) << conn.error().chain();
    auto done = conn->execute_batch(text);
    ASSERT_TRUE(done) << file << ": " << done.error().chain();
  }
  std::vector<std::string> contents() const {
    std::vector<std::string> out;
    for (const auto& m : gateway_messages(gateway))
      out.push_back(m.conversation_id + " " + m.role + ":" + m.content);
    return out;
  }
};

std::string json_line(int touched, int turns, int skipped, int scanned) {
  return "{\"conversations_touched\":" + std::to_string(touched) +
         ",\"extracted_bullets\":0,\"new_turns\":" + std::to_string(turns) +
         ",\"ok\":true,\"skipped_up_to_date\":" + std::to_string(skipped) +
         ",\"stores_scanned\":" + std::to_string(scanned) + "}\n";
}

std::string codex_message(std::string_view role, std::string_view text) {
  return R"({"timestamp":"2025-05-07T17:24:30.000Z","type":"response_item","payload":{"type":"message","role":")" +
         std::string(role) + R"(","content":[{"type":"input_text","text":")" + std::string(text) +
         "\"}]}}\n";
}

TEST(MemCaptureIdeStores, CodexSessionWithItsProjectThroughALinkCycle) {
  Stores s;
  const fs::path app = s.dir.path() / "work" / "app";
  fs::create_directories(app);
  add_gateway_project(s.gateway, "proj_app", "App", app.string());
  const std::string uuid = "0196a3c1-7d2e-7f00-8a1b-1234567890ab";
  const fs::path day = s.dir.path() / ".codex" / "sessions" / "2025" / "05" / "07";
  fs::create_directories(day);
  std::ofstream(day / ("rollout-2025-05-07T17-24-21-" + uuid + ".jsonl"))
      << "{\"type\":\"session_meta\",\"cwd\":\"" << app.string() << "\"}\n"
      << codex_message("user", "<environment_context>cwd</environment_context>")
      << codex_message("user", "rename the config loader")
      << codex_message("assistant", "renamed it to load_config");
  fs::create_directory_symlink(s.dir.path() / ".codex" / "sessions", day / "loop");

  RunResult first = s.capture("codex");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, json_line(1, 2, 0, 1));
  EXPECT_EQ(first.err, "[capture-ide] codex " + uuid + ": +2 turn(s)\n");
  auto convs = gateway_conversations(s.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:codex:" + uuid);
  EXPECT_EQ(convs[0].title, "Codex · 0196a3c1");
  EXPECT_EQ(convs[0].source, "capture:ide:codex");
  EXPECT_EQ(convs[0].project_id, "proj_app");

  RunResult second = s.capture("codex");
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, json_line(0, 0, 1, 1));
  EXPECT_EQ(s.contents().size(), 2u);
}

TEST(MemCaptureIdeStores, HermesRunningSessionIsCapturedByALaterPassWithoutIt) {
  Stores s;
  const fs::path app = s.dir.path() / "work" / "api";
  fs::create_directories(app);
  add_gateway_project(s.gateway, "proj_api", "API", app.string());
  const fs::path db = s.dir.path() / ".hermes" / "state.db";
  s.sql(db,
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, cwd TEXT, title TEXT);"
        "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT, role TEXT,"
        " content TEXT, timestamp REAL, active INTEGER DEFAULT 1);"
        "INSERT INTO sessions VALUES ('live-session', NULL, NULL), ('done', '" +
            app.string() +
            "', 'Fix the API');"
            "INSERT INTO messages (session_id, role, content, timestamp) VALUES"
            " ('live-session', 'user', 'what is running now', 1784275509),"
            " ('done', 'user', 'why does the API time out', 1784275510),"
            " ('live-session', 'assistant', 'this very session', 1784275511),"
            " ('done', 'assistant', 'the pool is too small', 1784275512);");
  const std::string before = read_file(db);

  RunOptions live = s.options;
  live.env.push_back({"HERMES_SESSION_ID", "live-session"});
  RunResult first = run_orv({"mem", "capture-ide", "--source", "hermes", "--json"}, live);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, json_line(1, 2, 0, 1));
  EXPECT_EQ(first.err, "[capture-ide] hermes done: +2 turn(s)\n");

  RunResult later = s.capture("hermes");
  ASSERT_EQ(later.code, 0) << later.err;
  EXPECT_EQ(later.out, json_line(1, 2, 0, 1));
  EXPECT_EQ(later.err, "[capture-ide] hermes live-session: +2 turn(s)\n");

  RunResult third = s.capture("hermes");
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(third.out, json_line(0, 0, 1, 1));

  EXPECT_EQ(s.contents(), (std::vector<std::string>{
                              "ide:hermes:done user:why does the API time out",
                              "ide:hermes:done assistant:the pool is too small",
                              "ide:hermes:live-session user:what is running now",
                              "ide:hermes:live-session assistant:this very session",
                          }));
  auto convs = gateway_conversations(s.gateway);
  ASSERT_EQ(convs.size(), 2u);
  EXPECT_EQ(convs[0].title, "Fix the API");
  EXPECT_EQ(convs[0].project_id, "proj_api");
  EXPECT_EQ(convs[1].title, "Hermes · live-ses");
  EXPECT_EQ(convs[1].project_id, std::nullopt);
  EXPECT_EQ(read_file(db), before);
}

TEST(MemCaptureIdeStores, OpenclawAgentsAndASchemaMismatch) {
  Stores s;
  const fs::path agents = s.dir.path() / ".openclaw" / "agents";
  s.sql(agents / "main" / "agent" / "openclaw-agent.sqlite",
        "CREATE TABLE transcript_events (session_id TEXT, event_json TEXT);"
        "INSERT INTO transcript_events VALUES"
        " ('sess-42', '{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"deploy the "
        "site\"}}'),"
        " ('sess-42', "
        "'{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":"
        "\"text\",\"text\":\"deployed to staging\"}]}}');");
  const fs::path old = agents / "old" / "agent" / "openclaw-agent.sqlite";
  s.sql(old, "CREATE TABLE events (x);");

  for (int pass = 0; pass < 2; ++pass) {
    RunResult r = s.capture("openclaw");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, pass == 0 ? json_line(1, 2, 0, 2) : json_line(0, 0, 1, 2)) << pass;
    EXPECT_NE(r.err.find("[capture-ide] openclaw schema mismatch in " + old.string() +
                         ": no such table: transcript_events\n"),
              std::string::npos)
        << r.err;
  }
  auto convs = gateway_conversations(s.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:openclaw:sess-42");
  EXPECT_EQ(convs[0].title, "OpenClaw · sess-42");
  EXPECT_EQ(s.contents(),
            (std::vector<std::string>{"ide:openclaw:sess-42 user:deploy the site",
                                      "ide:openclaw:sess-42 assistant:deployed to staging"}));
}

}  // namespace
}  // namespace orv::testing
