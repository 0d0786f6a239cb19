// The agent-session and continuity-turn records on real core and gateway
// files in a temporary project.
#include "prompt_hook/continuity_turn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "continuity/channels.h"
#include "continuity/resolver.h"
#include "db/database.h"
#include "prompt_hook/continuity_slo.h"
#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::prompt_hook {
namespace {

namespace fs = std::filesystem;
using continuity::canonical_name;
using nlohmann::json;
using testing::one;

TEST(TranscriptHosts, HostAndSurfaceTablesDifferInTextsAndOrder) {
  const struct {
    std::string path;
    std::string_view host;
    std::string_view surface;
  } cases[] = {
      {"/h/.cursor/projects/a/t.jsonl", "cursor", "cursor-hook"},
      {"/h/.cursor/x/.claude/t.jsonl", "cursor", "cursor-hook"},
      {"/h/.claude/p/.codex/t.jsonl", "codex-cli", "claude-code-hook"},
      {"/h/.claude/projects/a/t.jsonl", "claude-code", "claude-code-hook"},
      {"/x/claude-projects/t.jsonl", "unknown", "claude-code-hook"},
      {"/h/.codex/sessions/t.jsonl", "codex-cli", "codex"},
      {"/x/codex-projects/t", "unknown", "codex"},
      {"/h/.gemini/tmp/t", "gemini-cli", "gemini"},
      {"/x/gemini-projects/t", "unknown", "gemini"},
      {"/h/.aider/t", "aider", "aider"},
      {"/w/.aider.chat.history.md", "aider", "aider"},
      {"/w/.aider.chat.history", "unknown", "aider"},
      {"/x/open-interpreter/t", "open-interpreter", "open-interpreter"},
      {"/h/.openinterpreter/t", "open-interpreter", "open-interpreter"},
      {"/h/.config/zed/t", "zed", "zed"},
      {"/h/.zed/t", "zed", "zed"},
      {"/h/.continue/t", "continue-dev", "continue-dev"},
      {"/h/JetBrains/t", "unknown", "jetbrains"},
      {"/h/jetbrains/t", "unknown", "cli"},
      {"/h/notes/t.jsonl", "unknown", "cli"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_from_transcript_path(c.path), c.host) << c.path;
    EXPECT_EQ(canonical_name(surface_from_transcript_path(c.path)), c.surface) << c.path;
  }
  EXPECT_EQ(canonical_name(surface_from_transcript_path(std::nullopt)), "cli");
}

// A home folder with an assistant transcript folder, and a project root.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().c_str());
    env_.set("DEBUG", nullptr);
    auto core = db::Database::new_((root_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().message();
    core_ = *core;
  }
  fs::path transcript(std::string_view name, std::string_view content) {
    return home_.write(fs::path(".claude/projects/p") / name, content);
  }
  static std::string uses(const std::vector<std::pair<std::string, std::string>>& tools) {
    json blocks = json::array();
    for (const auto& [name, path] : tools) {
      blocks.push_back({{"type", "tool_use"}, {"name", name}, {"input", {{"file_path", path}}}});
    }
    return json{{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", blocks}}}}
               .dump() +
           "\n";
  }
  void add_self(std::string_view id) {
    ASSERT_TRUE(core_->insert_self_principal({std::string(id), "t1", "Me", std::nullopt}));
  }

  testing::TempDir home_;
  testing::TempDir root_;
  testing::EnvGuard env_;
  db::DatabasePtr core_;
  continuity::resolver::ResolverCache cache_;
};

TEST_F(Records, TouchedFilesAreRelativeToCwdFirstSeenFirst) {
  const fs::path path =
      transcript("t.jsonl", uses({{"Read", "/work/app/src/main.rs"}, {"Edit", "/other/x.rs"}}) +
                                "{\"message\":{\"content\":[]}} no tool use here\n" +
                                "not json \"tool_use\"\n" +
                                uses({{"Write", "/work/app"},
                                      {"Bash", "/work/app/b.rs"},
                                      {"Edit", "/work/app//src/main.rs"},
                                      {"Write", "/work/apple/c.rs"}}) +
                                "\r\n");
  EXPECT_EQ(touched_files_from_transcript(path, "/work/app"),
            (std::vector<std::string>{"src/main.rs", "/other/x.rs", "le/c.rs"}));
  EXPECT_EQ(touched_files_from_transcript(path, ""),
            (std::vector<std::string>{"/work/app/src/main.rs", "/other/x.rs", "/work/app",
                                      "/work/app//src/main.rs", "/work/apple/c.rs"}));
}

TEST_F(Records, TouchedFilesStopAt40) {
  std::vector<std::pair<std::string, std::string>> tools;
  for (int i = 0; i < 45; ++i) tools.emplace_back("Read", "/w/f" + std::to_string(i));
  const auto files = touched_files_from_transcript(transcript("t.jsonl", uses(tools)), "/w");
  ASSERT_EQ(files.size(), 40u);
  EXPECT_EQ(files.front(), "f0");
  EXPECT_EQ(files.back(), "f39");
}

TEST_F(Records, TouchedFilesReadTheLast4MiBAsStrictUtf8) {
  const std::string line = uses({{"Read", "/w/kept.rs"}});
  // The window starts exactly at the line: the line is read.
  const std::string filler(4194304 - line.size(), '\n');
  EXPECT_EQ(touched_files_from_transcript(transcript("fit.jsonl", "x" + filler + line), "/w"),
            (std::vector<std::string>{"kept.rs"}));
  // The window starts in the middle of a two-byte character: nothing.
  const std::string cut = "\xc3\xa9" + std::string(4194303 - line.size(), '\n') + line;
  EXPECT_TRUE(touched_files_from_transcript(transcript("cut.jsonl", cut), "/w").empty());
  EXPECT_TRUE(
      touched_files_from_transcript(transcript("bad.jsonl", line + "\xff\n"), "/w").empty());
  // Outside the assistants' folders the file is never read.
  EXPECT_TRUE(touched_files_from_transcript(home_.write("elsewhere/t.jsonl", line), "/w").empty());
}

TEST_F(Records, AgentSessionNeedsATranscriptPath) {
  const std::vector<std::string> touched = {"a.rs", "b.rs"};
  record_agent_session(core_.get(), json{{"cwd", "/w"}}, touched);
  record_agent_session(core_.get(), json{{"transcript_path", ""}}, touched);
  EXPECT_EQ(one(*core_, "SELECT COUNT(*) FROM agent_sessions"), "0");

  const json hook = {{"transcript_path", "/h/.cursor/projects/a/t.jsonl"}, {"cwd", "/w"}};
  record_agent_session(core_.get(), hook, touched);
  record_agent_session(core_.get(), hook, std::vector<std::string>{"c.rs"});
  EXPECT_EQ(one(*core_,
                "SELECT host || '|' || cwd || '|' || touched || '|' || turns FROM "
                "agent_sessions WHERE session_key = '/h/.cursor/projects/a/t.jsonl'"),
            R"(cursor|/w|["c.rs","a.rs","b.rs"]|2)");
  record_agent_session(nullptr, hook, touched);  // no core file: nothing, no crash
}

TEST_F(Records, UserTurnLandsInTheGatewayAsTheOwnersMessage) {
  add_self("principal:self");
  const fs::path gateway = testing::make_gateway_db(root_.path());
  const std::string prompt = "  how do we ship the\nlexer?  ";
  const json hook = {{"transcript_path", "/h/.claude/projects/p/t.jsonl"}, {"session_id", "s1"}};
  auto done = record_user_turn(root_.path(), core_.get(), cache_, prompt, hook);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(record_user_turn(root_.path(), core_.get(), cache_, "second", json::object()));

  auto gw = testing::open_gateway(gateway);
  auto rows = gw.prepare(
      "SELECT m.conversation_id, c.source, c.principal_id, m.role, m.content, m.principal_id "
      "FROM gateway_messages m JOIN gateway_conversations c ON c.id = m.conversation_id "
      "ORDER BY m.id");
  ASSERT_TRUE(rows);
  std::vector<std::vector<std::string>> got;
  while (*rows->step()) {
    std::vector<std::string> row;
    for (int i = 0; i < 6; ++i) row.push_back(rows->column_text(i));
    got.push_back(row);
  }
  EXPECT_EQ(
      got,
      (std::vector<std::vector<std::string>>{
          {"workbench:surface:claude-code-hook", "claude-code-hook", "principal:self", "user",
           prompt, "principal:self"},
          {"workbench:surface:cli", "cli", "principal:self", "user", "second", "principal:self"},
      }));
  // The owner is cached under the install-owner key.
  EXPECT_EQ(cache_.lookup(continuity::Surface::Cli, "_install_owner"), "principal:self");
}

TEST_F(Records, UserTurnSkipsWhatItCannotRecord) {
  const fs::path gateway = testing::make_gateway_db(root_.path());
  auto count = [&] {
    auto gw = testing::open_gateway(gateway);
    return *gw.query_int("SELECT COUNT(*) FROM gateway_messages");
  };

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(record_user_turn(root_.path(), nullptr, cache_, "hello", json::object()));
  EXPECT_TRUE(record_user_turn(root_.path(), core_.get(), cache_, "hello", json::object()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("[continuity 1.5 trace] brain_db (orv-core.db) handle is None \u2014 skipping\n"),
      std::string::npos)
      << err;
  EXPECT_NE(
      err.find("[continuity 1.5 trace] self-principal not found in orv-core.db \u2014 skipping\n"),
      std::string::npos)
      << err;

  // A merged-away self principal is no owner.
  add_self("principal:old");
  testing::exec(*core_, "UPDATE principals SET merged_into = id WHERE id = 'principal:old'");
  EXPECT_EQ(self_principal_id(*core_), std::nullopt);
  EXPECT_TRUE(record_user_turn(root_.path(), core_.get(), cache_, "hello", json::object()));
  EXPECT_TRUE(record_user_turn(root_.path(), core_.get(), cache_, " \n\t", json::object()));
  EXPECT_EQ(count(), 0);

  // A cached owner needs no core file.
  cache_.insert(continuity::Surface::Cli, "_install_owner", "principal:cached");
  EXPECT_TRUE(record_user_turn(root_.path(), nullptr, cache_, "hello", json::object()));
  EXPECT_EQ(count(), 1);
}

TEST_F(Records, UserTurnWithoutGatewayFileIsNoErrorButAnUnopenableOneIs) {
  add_self("principal:self");
  EXPECT_TRUE(record_user_turn(root_.path(), core_.get(), cache_, "hello", json::object()));
  EXPECT_FALSE(fs::exists(root_.path() / "MCP-servers"));

  fs::create_directories(root_.path() / "MCP-servers" / "orv-console" / "gateway.db");
  EXPECT_FALSE(record_user_turn(root_.path(), core_.get(), cache_, "hello", json::object()));

  // A file without the gateway's tables fails at the insert.
  testing::TempDir other;
  fs::create_directories(other.path() / "MCP-servers" / "orv-console");
  other.write("MCP-servers/orv-console/gateway.db", "");
  auto failed = record_user_turn(other.path(), core_.get(), cache_, "hello", json::object());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("gateway_conversations"), std::string::npos)
      << failed.error().message();
}

TEST_F(Records, HookTouchedFilesAddRecentNamesAfterTheTranscripts) {
  const fs::path path = transcript("t.jsonl", uses({{"Read", "/w/src/a.rs"}, {"Edit", "/w/b.rs"}}));
  const std::vector<std::string> recent = {"b.rs", "c.rs"};
  EXPECT_EQ(hook_touched_files(json{{"transcript_path", path.string()}, {"cwd", "/w"}}, recent),
            (std::vector<std::string>{"src/a.rs", "b.rs", "c.rs"}));
  EXPECT_EQ(hook_touched_files(json{{"cwd", "/w"}}, recent), recent);
}

TEST_F(Records, ContinuityTurnIsTimedAndLoggedEitherWay) {
  add_self("principal:self");
  testing::make_gateway_db(root_.path());
  ContinuitySlo slo;
  ::testing::internal::CaptureStderr();
  record_continuity_turn(root_.path(), core_.get(), cache_, slo, "héllo", json::object());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[continuity 1.5] record_user_turn ok (prompt 5 chars, ")) << err;
  EXPECT_TRUE(err.ends_with("ms)\n")) << err;
  EXPECT_EQ(slo.record_turn_total(), 1u);

  fs::remove(root_.path() / "MCP-servers" / "orv-console" / "gateway.db");
  fs::create_directories(root_.path() / "MCP-servers" / "orv-console" / "gateway.db");
  ::testing::internal::CaptureStderr();
  record_continuity_turn(root_.path(), core_.get(), cache_, slo, "hello", json::object());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[continuity 1.5] record_user_turn failed: ")) << err;
  EXPECT_NE(err.find(" (non-fatal, "), std::string::npos) << err;
  EXPECT_EQ(slo.record_turn_total(), 2u);
}

TEST(GatewayDbPathChecked, EndsInTheGatewaysThreeComponents) {
  EXPECT_EQ(gateway_db_path_checked("/p"), fs::path("/p/MCP-servers/orv-console/gateway.db"));
}

TEST(RecordTurn, RefusesEmptyPrincipalOrContentAndDropsNuls) {
  testing::TempDir dir;
  const fs::path gateway = testing::make_gateway_db(dir.path());
  auto gw = testing::open_gateway(gateway);
  namespace ch = continuity::channels;
  ch::Turn turn;
  turn.principal_id = "";
  turn.content = "x";
  auto refused = ch::record_turn(gw, turn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "record_turn: principal_id is required");
  turn.principal_id = "p";
  turn.content = "";
  refused = ch::record_turn(gw, turn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "record_turn: content cannot be empty");

  turn.content = std::string("a\0b", 3);
  turn.role = ch::Role::Assistant;
  turn.surface = continuity::Surface::Telegram;
  turn.conversation_id = "conv-7";
  turn.occurred_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567));
  auto recorded = ch::record_turn(gw, turn);
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(recorded->created_at_ms, 1234567);
  EXPECT_EQ(
      *gw.query_optional_text(
          "SELECT c.id || '|' || c.source || '|' || m.role || '|' || m.content || '|' || m.id "
          "FROM gateway_messages m JOIN gateway_conversations c ON c.id = m.conversation_id"),
      "conv-7|telegram|assistant|ab|" + std::to_string(recorded->message_id));
}

TEST(ContinuitySloTiming, OnlyAbove200msIsAViolationKeptForADay) {
  using namespace std::chrono;
  ContinuitySlo slo;
  const auto t0 = ContinuitySlo::Clock::now();
  slo.record_turn_timing(200, t0);
  EXPECT_EQ(slo.last_record_turn_ms(), 200u);
  EXPECT_EQ(slo.slo_violations_total(), 0u);
  slo.record_turn_timing(201, t0);
  slo.record_turn_timing(500, t0 + seconds(10));
  EXPECT_EQ(slo.record_turn_total(), 3u);
  EXPECT_EQ(slo.slo_violations_total(), 2u);
  // Exactly a day old stays; older leaves when the next violation comes.
  slo.record_turn_timing(300, t0 + seconds(86400));
  EXPECT_EQ(slo.violation_times().size(), 3u);
  slo.record_turn_timing(10, t0 + seconds(86405));  // no violation: nothing trimmed
  EXPECT_EQ(slo.violation_times().size(), 3u);
  slo.record_turn_timing(300, t0 + seconds(86401));
  EXPECT_EQ(slo.violation_times(),
            (std::vector<ContinuitySlo::Clock::time_point>{t0 + seconds(10), t0 + seconds(86400),
                                                           t0 + seconds(86401)}));
  EXPECT_EQ(slo.last_record_turn_ms(), 300u);
  EXPECT_EQ(slo.slo_violations_total(), 4u);
}

}  // namespace
}  // namespace orv::prompt_hook
