// End-to-end `orv-core mem capture-ide`: the built program in a temporary
// project that is also its home folder, reading assistant session fixtures
// and writing into a gateway.db made as the gateway console makes it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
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

std::string sha12(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 6; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string user(std::string_view text) {
  return R"({"type":"user","message":{"role":"user","content":")" + std::string(text) + "\"}}\n";
}
std::string assistant(std::string_view text) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
         std::string(text) + "\"}]}}\n";
}

void append(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

struct Project {
  TempDir dir;
  fs::path gateway = gateway_db_under(dir.path());
  RunOptions options = in_project(dir.path());

  explicit Project(bool with_gateway = true) {
    if (with_gateway) create_gateway_db(gateway);
    for (const char* name :
         {"CLAUDE_CODE_SESSION_ID", "CURSOR_CONVERSATION_ID", "HERMES_SESSION_ID"})
      options.env.push_back({name, std::nullopt});
  }
  RunResult capture(std::vector<std::string> args) const {
    args.insert(args.begin(), {"mem", "capture-ide"});
    return run_orv(args, options);
  }
  std::optional<std::string> mark(const std::string& key) const {
    auto c = sqlite::Connection::open((dir.path() / "orv-core.db").string(), sqlite::kReadWrite);
    if (!c) return std::nullopt;
    auto v = c->query_optional_text("SELECT value FROM metadata WHERE key = ?1", key);
    return v ? *v : std::nullopt;
  }
  std::vector<std::string> contents() const {
    std::vector<std::string> out;
    for (const auto& m : gateway_messages(gateway)) out.push_back(m.role + ":" + m.content);
    return out;
  }
};

std::string json_line(int touched, int turns, int skipped, int scanned) {
  return "{\"conversations_touched\":" + std::to_string(touched) +
         ",\"extracted_bullets\":0,\"new_turns\":" + std::to_string(turns) +
         ",\"ok\":true,\"skipped_up_to_date\":" + std::to_string(skipped) +
         ",\"stores_scanned\":" + std::to_string(scanned) + "}\n";
}

TEST(MemCaptureIde, AnUnknownSourceFailsWithTheNamesItTakes) {
  Project p;
  for (const char* source : {"foo", " cc", "cursor,cc"}) {
    RunResult r = p.capture({"--source", source});
    EXPECT_EQ(r.code, 1) << source;
    EXPECT_EQ(r.err, std::string("Error: bad --source '") + source +
                         "' — expected: cursor | claude-code | hermes | codex | openclaw | auto | "
                         "all\n");
    EXPECT_EQ(r.out, "") << source;
  }
}

TEST(MemCaptureIde, ClaudeCodeTranscriptOnceThenUpToDate) {
  Project p;
  const fs::path file = p.dir.write(
      ".claude/projects/-w-app/5f1c2e9a-77b0-4d2e.jsonl",
      user("where is the config kept") + assistant("in the project folder, config.toml"));
  const std::string id = sha12(file.string());

  RunResult first = p.capture({"--source", "cc", "--json"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, json_line(1, 2, 0, 1));
  EXPECT_EQ(first.err, "[capture-ide] claude-code 5f1c2e9a-77b0-4d2e: +2 turn(s)\n");
  const auto convs = gateway_conversations(p.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:claude-code:" + id);
  EXPECT_EQ(convs[0].title, "Claude Code · 5f1c2e9a");
  EXPECT_EQ(p.contents(),
            (std::vector<std::string>{"user:where is the config kept",
                                      "assistant:in the project folder, config.toml"}));

  RunResult second = p.capture({"--source", "cc", "--json"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, json_line(0, 0, 1, 1));
  EXPECT_EQ(gateway_messages(p.gateway).size(), 2u);

  RunResult text = p.capture({"--source", "CC"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "capture-ide [CC]: 1 store(s) scanned, 0 new turn(s) across 0 conversation(s), 1 "
            "up-to-date\n");

  // Without --source only the Cursor stores are read.
  RunResult plain = p.capture({"--extract"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "capture-ide [cursor]: 0 store(s) scanned, 0 new turn(s) across 0 conversation(s), 0 "
            "up-to-date — 0 bullet(s) extracted\n");
  EXPECT_EQ(plain.err, "");
}

TEST(MemCaptureIde, TurnsWaitForTheirAnswerACompleteLineAndTheCap) {
  Project p;
  const fs::path file = p.dir.write(".claude/projects/p/growing.jsonl",
                                    user("question one here") + assistant("answer one here"));
  const std::string key = "capture_ide:claude-code:" + sha12(file.string()) + ":bytes";
  auto turns = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--source", "claude-code", "--json"});
    RunResult r = p.capture(args);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto at = r.out.find("\"new_turns\":");
    return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 12));
  };
  EXPECT_EQ(turns({}), 2);

  // A question without its answer yet waits, watermark and all.
  append(file, user("question two here"));
  const auto before = p.mark(key);
  EXPECT_EQ(turns({}), 0);
  EXPECT_EQ(p.mark(key), before);
  // The answer comes, and with it a line still being written.
  append(file, assistant("answer two here") +
                   R"({"type":"user","message":{"role":"user","content":"question thr)");
  EXPECT_EQ(turns({}), 2);
  append(file, "ee here\"}}\n" + assistant("answer three here"));
  EXPECT_EQ(turns({}), 2);

  // Five new turns under --max-turns 2: two now, the rest next time.
  append(file, user("question four here") + assistant("answer four here") +
                   user("question five here") + assistant("answer five here") +
                   user("question six here"));
  EXPECT_EQ(turns({"--max-turns", "2"}), 2);
  EXPECT_EQ(turns({}), 3);
  EXPECT_EQ(turns({}), 0);

  EXPECT_EQ(
      p.contents(),
      (std::vector<std::string>{
          "user:question one here", "assistant:answer one here", "user:question two here",
          "assistant:answer two here", "user:question three here", "assistant:answer three here",
          "user:question four here", "assistant:answer four here", "user:question five here",
          "assistant:answer five here", "user:question six here"}));
  EXPECT_EQ(p.mark(key), std::to_string(fs::file_size(file)));
}

TEST(MemCaptureIde, WithoutGatewayDbTheCaptureFailsAndMarksNothing) {
  Project p(/*with_gateway=*/false);
  const fs::path file =
      p.dir.write(".claude/projects/p/s.jsonl",
                  user("a question for nobody") + assistant("an answer for nobody"));
  RunResult r = p.capture({"--source", "cc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: gateway.db not found at " + p.gateway.string() +
                       " — start the gateway once so its schema exists\n");
  EXPECT_EQ(p.mark("capture_ide:claude-code:" + sha12(file.string()) + ":bytes"), std::nullopt);
}

TEST(MemCaptureIde, CursorAgentAndEditorStores) {
  Project p;
  const fs::path agent =
      p.dir.write(".cursor/projects/w/agent-transcripts/a1b2c3d4e5.jsonl",
                  user("agent: rename the module") + assistant("renamed it to core"));
  const fs::path vscdb =
      p.dir.path() / "Library/Application Support/Cursor/User/workspaceStorage/ws1/state.vscdb";
  fs::create_directories(vscdb.parent_path());
  {
    auto c = sqlite::Connection::open(vscdb.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
        "INSERT INTO ItemTable VALUES ('aiService.prompts', '[{\"text\":\"editor: add a test\"}]');"
        "INSERT INTO ItemTable VALUES ('aiService.generations', "
        "'[{\"unixMs\":1700000000000,\"textDescription\":\"added the test\"}]');"));
  }
  const std::string editor_id = sha12(fs::canonical(vscdb).string());
  const std::string agent_id = sha12(agent.string());

  RunResult r = p.capture({"--extract"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "capture-ide [cursor]: 2 store(s) scanned, 4 new turn(s) across 2 conversation(s), 0 "
            "up-to-date — 0 bullet(s) extracted\n");
  EXPECT_EQ(r.err, "[capture-ide] cursor " + editor_id +
                       ": +2 turn(s)\n[capture-ide] cursor-agent a1b2c3d4e5: +2 turn(s)\n"
                       "[capture-ide] extraction failed: gateway extraction is not available in "
                       "this build\n");
  std::vector<std::vector<std::string>> got;
  for (const auto& c : gateway_conversations(p.gateway))
    got.push_back({c.id, c.title.value_or("NULL"), c.source.value_or("NULL")});
  std::vector<std::vector<std::string>> want = {
      {"ide:cursor:" + editor_id, "Cursor · " + editor_id.substr(0, 6), "capture:ide:cursor"},
      {"ide:cursor:agent-" + agent_id, "Cursor Agent · a1b2c3d4", "capture:ide:cursor"},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(p.mark("capture_ide:cursor:" + editor_id + ":prompts_seen"), "1");
  EXPECT_EQ(p.mark("capture_ide:cursor:" + editor_id + ":gens_seen_ms"), "1700000000000");
  const auto messages = gateway_messages(p.gateway, "ide:cursor:" + editor_id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].created_at, "2023-11-14 22:13:20");
}

TEST(MemCaptureIde, AutoCapturesTheDetectedAssistantsOnly) {
  Project p;
  const std::string body = user("bot: what is on today") + assistant("bot: two meetings");
  const fs::path other = p.dir.write(".Team Bot/sessions/day1.jsonl", body);
  p.dir.write(".claude/projects/p/cc.jsonl", body);

  RunResult r = p.capture({"--source", "auto", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, json_line(1, 2, 0, 1));
  const auto convs = gateway_conversations(p.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:agent-team-bot:" + sha12(other.string()));
  EXPECT_EQ(convs[0].title, ".Team Bot · day1");
  EXPECT_EQ(convs[0].source, "capture:ide:agent-team-bot");

  // "all" is the five hosts, never the detected ones.
  RunResult all = p.capture({"--source", "all", "--json"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, json_line(1, 2, 0, 1));
  EXPECT_EQ(gateway_conversations(p.gateway).size(), 2u);
}

}  // namespace
}  // namespace orv::testing
