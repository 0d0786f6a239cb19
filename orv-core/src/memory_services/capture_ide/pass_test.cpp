// The capture pass over real transcript files and editor databases under a
// temporary home folder, writing into a real gateway.db fixture and the
// watermarks of a real orv-core.db metadata table.
#include "capture_ide/pass.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_ide/cursor_editor.h"
#include "sqlite/sqlite.h"
#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::capture_ide {
namespace {

namespace fs = std::filesystem;
using agents::AgentTarget;
using orv::testing::TempDir;

// The first 12 hex digits of the SHA-256 of `text`, computed here rather
// than through the code under test.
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

// A temporary home folder that is also the project folder, with its core
// file (metadata table) and the gateway's tables.
struct Home {
  TempDir dir;
  orv::testing::EnvGuard env;
  fs::path core = dir.path() / "orv-core.db";
  fs::path gateway = orv::testing::gateway_db_under(dir.path());

  Home() {
    env.set("HOME", dir.path().c_str());
    for (const char* name :
         {"CLAUDE_CODE_SESSION_ID", "CURSOR_CONVERSATION_ID", "HERMES_SESSION_ID"})
      env.set(name, nullptr);
    auto c = sqlite::Connection::open(core.string(), sqlite::kReadWrite | sqlite::kCreate);
    EXPECT_TRUE(
        c && c->execute_batch("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    orv::testing::create_gateway_db(gateway);
  }

  Result<CaptureStats> run(std::vector<AgentTarget> sources, std::uint64_t max_turns = 500,
                           std::vector<ExtraTranscriptRoot> extra = {}) {
    return capture_cycle(dir.path(), sources, 0, max_turns, extra);
  }

  std::optional<std::string> mark(const std::string& key) {
    auto c = sqlite::Connection::open(core.string(), sqlite::kReadWrite);
    auto v = c->query_optional_text("SELECT value FROM metadata WHERE key = ?1", key);
    return v ? *v : std::nullopt;
  }

  std::vector<std::string> contents(std::string_view conversation) {
    std::vector<std::string> out;
    for (const auto& m : orv::testing::gateway_messages(gateway, conversation))
      out.push_back(m.role + ":" + m.content);
    return out;
  }

  fs::path write(const fs::path& relative, std::string_view text) const {
    return dir.write(relative, text);
  }
};

CaptureStats stats(std::uint64_t scanned, std::uint64_t turns, std::uint64_t touched,
                   std::uint64_t skipped) {
  return {.stores_scanned = scanned,
          .new_turns = turns,
          .conversations_touched = touched,
          .skipped_up_to_date = skipped};
}

// ---- Where the watermark goes ----

TEST(TranscriptPlan, TakesCompleteExchangesAndLeavesTheRestBehindTheWatermark) {
  const std::string u1 = user("first question"), a1 = assistant("first answer");
  const std::string u2 = user("second question"), a2 = assistant("second answer");
  const std::string noise = R"({"type":"summary","summary":"a summary line"})"
                            "\n";
  const std::string partial = R"({"type":"user","message":{"role":"user","content":"half)";
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t offset, max_turns;
    bool take;
    std::size_t turns;
    std::uint64_t next;
  };
  const Case cases[] = {
      {"an exchange", u1 + a1, 0, 500, true, 2, u1.size() + a1.size()},
      {"a user line waits for its answer", u1 + a1 + u2, u1.size() + a1.size(), 500, false, 0,
       u1.size() + a1.size()},
      {"noise before a waiting turn is passed over", u1 + noise + u2, u1.size(), 500, false, 0,
       u1.size() + noise.size()},
      {"only noise moves to the end", u1 + noise + noise, u1.size(), 500, false, 0,
       u1.size() + 2 * noise.size()},
      {"a half-written last line waits", u1 + a1 + partial, 0, 500, true, 2, u1.size() + a1.size()},
      {"a file that is all partial line", partial, 0, 500, false, 0, 0},
      {"the cap leaves the next turn's line behind", u1 + a1 + noise + u2 + a2, 0, 2, true, 2,
       u1.size() + a1.size() + noise.size()},
      {"the cap at the count takes all", u1 + a1 + u2 + a2, 0, 4, true, 4,
       u1.size() + a1.size() + u2.size() + a2.size()},
      {"a cap of 0 takes nothing and passes noise only", noise + u1 + a1, 0, 0, false, 0,
       noise.size()},
      {"one turn under a cap of 1 waits", u1 + a1, 0, 1, false, 0, 0},
      {"a shrunk file stays where it was", u1, 4096, 500, false, 0, 4096},
  };
  for (const auto& c : cases) {
    const auto plan = plan_transcript(c.text, c.offset, c.max_turns);
    EXPECT_EQ(plan.take, c.take) << c.name;
    EXPECT_EQ(plan.turns.size(), c.turns) << c.name;
    EXPECT_EQ(plan.next_offset, c.next) << c.name;
  }
}

TEST(TranscriptPlan, AWatermarkInsideACharacterStartsAtTheNextBoundary) {
  // The line before holds "é" (2 bytes); a watermark on its second byte
  // must not make the next line unreadable.
  const std::string before = "\xc3\xa9\n";
  const std::string text = before + user("after the accent") + assistant("and its answer");
  const auto plan = plan_transcript(text, 1, 500);
  ASSERT_TRUE(plan.take);
  ASSERT_EQ(plan.turns.size(), 2u);
  EXPECT_EQ(plan.turns[0].content, "after the accent");
  EXPECT_EQ(plan.next_offset, text.size());
}

// ---- Transcript kinds ----

TEST(CapturePass, ClaudeCodeTranscriptIsCapturedOnceWithItsKeyTitleAndWatermark) {
  Home h;
  const std::string body = user("how do I rotate the logs") + assistant("use the rotate command");
  const fs::path file = h.write(".claude/projects/-w-app/0123456789abcdef.jsonl",
                                R"({"type":"system","cwd":"/w/app"})"
                                "\n" +
                                    body);
  const std::string id = sha12(file.string());

  auto first = h.run({AgentTarget::ClaudeCode});
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(*first, stats(1, 2, 1, 0));
  const auto convs = orv::testing::gateway_conversations(h.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:claude-code:" + id);
  EXPECT_EQ(convs[0].title, "Claude Code · 01234567");
  EXPECT_EQ(convs[0].source, "capture:ide:claude-code");
  EXPECT_EQ(h.contents(convs[0].id),
            (std::vector<std::string>{"user:how do I rotate the logs",
                                      "assistant:use the rotate command"}));
  EXPECT_EQ(h.mark("capture_ide:claude-code:" + id + ":bytes"),
            std::to_string(fs::file_size(file)));

  // Named twice: the second visit starts from the first one's watermark.
  auto twice = h.run({AgentTarget::ClaudeCode, AgentTarget::ClaudeCode});
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, stats(2, 0, 0, 2));
  EXPECT_EQ(orv::testing::gateway_messages(h.gateway).size(), 2u);
}

TEST(CapturePass, RunningSessionsAreLeftForALaterPass) {
  Home h;
  const std::string body = user("question of the session") + assistant("answer of the session");
  h.write(".claude/projects/p/live-claude.jsonl", body);
  h.write(".cursor/projects/p/agent-transcripts/live-cursor.jsonl", body);
  h.env.set("CLAUDE_CODE_SESSION_ID", "live-claude");
  h.env.set("CURSOR_CONVERSATION_ID", "live-cursor");
  auto running = h.run({AgentTarget::ClaudeCode, AgentTarget::Cursor});
  ASSERT_TRUE(running);
  // The Cursor agent transcript is counted, the Claude Code one is not.
  EXPECT_EQ(*running, stats(1, 0, 0, 0));
  EXPECT_TRUE(orv::testing::gateway_messages(h.gateway).empty());

  h.env.set("CLAUDE_CODE_SESSION_ID", "");
  h.env.set("CURSOR_CONVERSATION_ID", nullptr);
  auto later = h.run({AgentTarget::ClaudeCode, AgentTarget::Cursor});
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, stats(2, 4, 2, 0));
}

TEST(CapturePass, CursorAgentTranscriptsAtBothDepths) {
  Home h;
  const std::string body = user("agent question here") + assistant("agent answer here");
  const fs::path flat = h.write(".cursor/projects/p1/agent-transcripts/abcdefghijk.jsonl", body);
  const fs::path nested =
      h.write(".cursor/projects/p2/agent-transcripts/chat/nested-one.jsonl", body);
  h.write(".cursor/projects/p2/agent-transcripts/chat/deeper/too-deep.jsonl", body);
  h.write(".cursor/projects/p3/agent-transcripts/notes.txt", body);

  auto r = h.run({AgentTarget::Cursor});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, stats(2, 4, 2, 0));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : orv::testing::gateway_conversations(h.gateway))
    got.emplace_back(c.id, c.title.value_or("NULL"));
  std::vector<std::pair<std::string, std::string>> want = {
      {"ide:cursor:agent-" + sha12(flat.string()), "Cursor Agent · abcdefgh"},
      {"ide:cursor:agent-" + sha12(nested.string()), "Cursor Agent · nested-o"},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(h.mark("capture_ide:cursor-agent:" + sha12(flat.string()) + ":bytes"),
            std::to_string(body.size()));
}

TEST(CapturePass, ClaudeDesktopFolderReachedTwiceIsOneStore) {
  Home h;
  const std::string body = user("cowork question here") + assistant("cowork answer here");
  const fs::path real = h.write(
      "Library/Application Support/Claude/local-agent-mode-sessions/s1/t/cowork-é.jsonl", body);
  fs::create_directories(h.dir.path() / ".config" / "Claude");
  fs::create_directory_symlink(
      h.dir.path() / "Library/Application Support/Claude/local-agent-mode-sessions",
      h.dir.path() / ".config/Claude/local-agent-mode-sessions");

  auto r = h.run({AgentTarget::ClaudeCode});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, stats(1, 2, 1, 0));
  const auto convs = orv::testing::gateway_conversations(h.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:claude-cowork:" + sha12(fs::canonical(real).string()));
  // "cowork-é" is 8 bytes only with the whole "é"; the cut keeps 7.
  EXPECT_EQ(convs[0].title, "Claude Cowork · cowork-");
  EXPECT_EQ(convs[0].source, "capture:ide:claude-cowork");
}

TEST(CapturePass, ExtraRootsOnlyForAutoWithTheirLabel) {
  Home h;
  const std::string body = user("buddy question here") + assistant("buddy answer here");
  const fs::path file = h.write(".Work Buddy/sessions/a/s1.jsonl", body);
  // A link back up: the walk enters each folder once.
  fs::create_directory_symlink(h.dir.path() / ".Work Buddy",
                               h.dir.path() / ".Work Buddy/sessions/a/loop");
  const std::vector<ExtraTranscriptRoot> extra = {{"Work Buddy", h.dir.path() / ".Work Buddy"}};

  auto without = h.run({AgentTarget::Auto});
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, stats(0, 0, 0, 0));
  auto all = h.run({AgentTarget::Cursor, AgentTarget::ClaudeCode, AgentTarget::Hermes,
                    AgentTarget::Codex, AgentTarget::Openclaw},
                   500, extra);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->new_turns, 0u);

  auto with = h.run({AgentTarget::Auto}, 500, extra);
  ASSERT_TRUE(with) << with.error().chain();
  EXPECT_EQ(*with, stats(1, 2, 1, 0));
  const std::string id = sha12(file.string());
  const auto convs = orv::testing::gateway_conversations(h.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:agent-work-buddy:" + id);
  EXPECT_EQ(convs[0].title, "Work Buddy · s1");
  EXPECT_TRUE(h.mark("capture_ide:agent-work-buddy:" + id + ":bytes"));
}

TEST(CapturePass, ExtraRootLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"/h/.Work Buddy", "agent-work-buddy"},
      {"/h/.Cola", "agent-cola"},
      {"/h/..dots.x_y", "agent-dots-x-y"},
      {"/h/.Caf\xc3\xa9", "agent-caf-"},
      {"/h/.cola/", "agent-cola"},
      {"/", "agent-unknown"},
      {"/h/\xff", "agent-unknown"},
  };
  for (const auto& [root, label] : cases) EXPECT_EQ(extra_root_label(root), label) << root;
}

TEST(CapturePass, OnlyCompleteLinesMustBeUtf8) {
  const std::string exchange = user("caf\xc3\xa9 au lait, pleaseeeeeeee") +
                               assistant("here it is \xf0\x9f\x98\x80 with an emoji");
  struct Case {
    const char* name;
    std::string text;
    CaptureStats want;
  };
  const Case cases[] = {
      {"multi-byte characters", exchange, stats(1, 2, 1, 0)},
      {"a last line cut inside a character", exchange + "{\"type\":\"user\",\"content\":\"\xe2\x82",
       stats(1, 2, 1, 0)},
      {"a stray byte in a complete line", exchange + user("bad \xff byte here"), stats(1, 0, 0, 0)},
      {"a truncated character in a complete line", user("cut \xe2\x82 here") + exchange,
       stats(1, 0, 0, 0)},
      {"an overlong form", user("over \xc0\xaf long") + exchange, stats(1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    Home h;
    const fs::path file = h.write(".claude/projects/p/s.jsonl", c.text);
    auto r = h.run({AgentTarget::ClaudeCode});
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
    if (c.want.new_turns == 0) {
      EXPECT_EQ(h.mark("capture_ide:claude-code:" + sha12(file.string()) + ":bytes"), std::nullopt)
          << c.name;
    }
  }
}

// ---- Failures ----

TEST(CapturePass, AMissingGatewayEndsThePassAndKeepsTheWatermark) {
  Home h;
  fs::remove_all(h.gateway.parent_path());
  const fs::path file = h.write(".claude/projects/p/s.jsonl",
                                user("question without gateway") + assistant("answer kept back"));
  auto r = h.run({AgentTarget::ClaudeCode});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "gateway.db not found at " + h.gateway.string() +
                                   " — start the gateway once so its schema exists");
  EXPECT_EQ(h.mark("capture_ide:claude-code:" + sha12(file.string()) + ":bytes"), std::nullopt);

  // Nothing new to insert: the gateway is not needed.
  h.write(".claude/projects/p/s.jsonl", user("only a question"));
  EXPECT_TRUE(h.run({AgentTarget::ClaudeCode}));
}

TEST(CapturePass, AFailedWatermarkWriteEndsThePass) {
  Home h;
  {
    auto c = sqlite::Connection::open(h.core.string(), sqlite::kReadWrite);
    ASSERT_TRUE(c->execute_batch("DROP TABLE metadata"));
  }
  h.write(".claude/projects/p/s.jsonl",
          user("a question to mark") + assistant("an answer to mark"));
  auto r = h.run({AgentTarget::ClaudeCode});
  EXPECT_FALSE(r);
}

// ---- Cursor editor databases ----

struct Vscdb {
  fs::path path;
  explicit Vscdb(fs::path p) : path(std::move(p)) {
    fs::create_directories(path.parent_path());
    auto c = sqlite::Connection::open(path.string(), sqlite::kReadWrite | sqlite::kCreate);
    EXPECT_TRUE(c &&
                c->execute_batch(
                    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)"));
  }
  void set(std::string_view key, std::string_view json) const {
    auto c = sqlite::Connection::open(path.string(), sqlite::kReadWrite);
    EXPECT_TRUE(c->execute("INSERT INTO ItemTable (key, value) VALUES (?1, ?2)", key, json));
  }
};

std::string prompts_json(int from, int to) {
  std::string out = "[";
  for (int i = from; i <= to; ++i)
    out += (i > from ? "," : "") + std::string(R"({"text":"  prompt number )") + std::to_string(i) +
           R"(  ","commandType":4})";
  return out + "]";
}

TEST(CursorEditor, PromptsThenGenerationsInTimeOrderWithTheirWatermarks) {
  Home h;
  const Vscdb global(h.dir.path() /
                     "Library/Application Support/Cursor/User/globalStorage/state.vscdb");
  global.set("aiService.prompts",
             R"([{"text":"first prompt text"},{"text":"short"},{"text":"second prompt text"}])");
  global.set("aiService.generations",
             R"([{"unixMs":1752739509000,"textDescription":"later generation"},)"
             R"({"unixMs":1752739508000,"textDescription":"earlier generation"},)"
             R"({"unixMs":1.7e12,"textDescription":"a float time is 0"}])");
  const std::string id = sha12(fs::canonical(global.path).string());

  auto r = h.run({AgentTarget::Cursor});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, stats(1, 4, 1, 0));
  const auto convs = orv::testing::gateway_conversations(h.gateway);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:cursor:" + id);
  EXPECT_EQ(convs[0].title, "Cursor · " + id.substr(0, 6));
  EXPECT_EQ(convs[0].source, "capture:ide:cursor");
  EXPECT_EQ(convs[0].project_id, std::nullopt);
  const auto messages = orv::testing::gateway_messages(h.gateway);
  std::vector<std::string> got;
  for (const auto& m : messages) got.push_back(m.role + ":" + m.content);
  EXPECT_EQ(got, (std::vector<std::string>{"user:first prompt text", "user:second prompt text",
                                           "assistant:earlier generation",
                                           "assistant:later generation"}));
  EXPECT_EQ(messages[2].created_at, "2025-07-17 08:05:08");
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":prompts_seen"), "3");
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":gens_seen_ms"), "1752739509000");

  // The same arrays again, and one more generation at the watermark's time.
  global.set("aiService.generations",
             R"([{"unixMs":1752739509000,"textDescription":"later generation"},)"
             R"({"unixMs":1752739509000,"textDescription":"same time as the mark"}])");
  auto again = h.run({AgentTarget::Cursor});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, stats(1, 0, 0, 1));

  // The editor cleared its prompts: nothing until the array grows past 3.
  global.set("aiService.prompts", R"([{"text":"after clearing one"}])");
  auto cleared = h.run({AgentTarget::Cursor});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->new_turns, 0u);
}

TEST(CursorEditor, TheCapLeavesPromptsAndGenerationsForTheNextPass) {
  Home h;
  const Vscdb db(h.dir.path() /
                 "Library/Application Support/Cursor/User/globalStorage/state.vscdb");
  db.set("aiService.prompts", prompts_json(1, 5));
  // Six generations; two share a time across the cap of 2 × 2 turns.
  db.set("aiService.generations", R"([{"unixMs":6000,"textDescription":"generation six"},)"
                                  R"({"unixMs":1000,"textDescription":"generation one"},)"
                                  R"({"unixMs":2000,"textDescription":"generation two"},)"
                                  R"({"unixMs":2000,"textDescription":"generation two bis"},)"
                                  R"({"unixMs":3000,"textDescription":"generation three"},)"
                                  R"({"unixMs":4000,"textDescription":"generation four"}])");
  const std::string id = sha12(fs::canonical(db.path).string());

  std::vector<std::uint64_t> per_pass;
  for (int pass = 0; pass < 4; ++pass) {
    auto r = h.run({AgentTarget::Cursor}, 2);
    ASSERT_TRUE(r) << r.error().chain();
    per_pass.push_back(r->new_turns);
  }
  // Pass 1: prompts 1-2, generations 1000 and both 2000; pass 2: prompts
  // 3-4, generations 3000 and 4000; pass 3: prompt 5 and 6000; then nothing.
  EXPECT_EQ(per_pass, (std::vector<std::uint64_t>{5, 4, 2, 0}));
  std::vector<std::string> got;
  for (const auto& m : orv::testing::gateway_messages(h.gateway)) got.push_back(m.content);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "prompt number 1", "prompt number 2", "generation one", "generation two",
                     "generation two bis", "prompt number 3", "prompt number 4", "generation three",
                     "generation four", "prompt number 5", "generation six"}));
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":prompts_seen"), "5");
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":gens_seen_ms"), "6000");
}

// What gives no turn is passed over all the same: a cap's worth of prompts
// without a text must not hold back the exchange that follows them.
TEST(CursorEditor, RowsThatGiveNoTurnMoveTheWatermarksAndTheNextExchangeIsTaken) {
  Home h;
  const Vscdb db(h.dir.path() /
                 "Library/Application Support/Cursor/User/globalStorage/state.vscdb");
  const std::string idle = R"({"text":"  seven  "},{"text":"tiny"},{"notext":1})";
  db.set("aiService.prompts", "[" + idle + "]");
  db.set("aiService.generations", R"([{"unixMs":4000},{"unixMs":3000,"textDescription":"  "}])");
  const std::string id = sha12(fs::canonical(db.path).string());

  auto r = h.run({AgentTarget::Cursor}, 3);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, stats(1, 0, 0, 1));
  EXPECT_TRUE(orv::testing::gateway_conversations(h.gateway).empty());
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":prompts_seen"), "3");
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":gens_seen_ms"), "4000");

  db.set("aiService.prompts", "[" + idle + R"(,{"text":"the question after them"}])");
  db.set("aiService.generations", R"([{"unixMs":4000},{"unixMs":5000,"textDescription":"its answer here"}])");
  auto next = h.run({AgentTarget::Cursor}, 3);
  ASSERT_TRUE(next) << next.error().chain();
  EXPECT_EQ(*next, stats(1, 2, 1, 0));
  std::vector<std::string> got;
  for (const auto& m : orv::testing::gateway_messages(h.gateway)) got.push_back(m.role + ":" + m.content);
  EXPECT_EQ(got, (std::vector<std::string>{"user:the question after them", "assistant:its answer here"}));
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":prompts_seen"), "4");
  EXPECT_EQ(h.mark("capture_ide:cursor:" + id + ":gens_seen_ms"), "5000");
}

TEST(CursorEditor, DatabasesOfBothEditorFoldersEachOnceAndSeparately) {
  Home h;
  const fs::path mac = h.dir.path() / "Library/Application Support/Cursor/User";
  const Vscdb global(mac / "globalStorage/state.vscdb");
  const Vscdb ws(mac / "workspaceStorage/abc123/state.vscdb");
  fs::create_directories(mac / "workspaceStorage/empty");
  const Vscdb linux_ws(h.dir.path() / ".config/Cursor/User/workspaceStorage/w9/state.vscdb");
  // The global database reached again through a link in the Linux folder.
  fs::create_directory_symlink(mac / "globalStorage",
                               h.dir.path() / ".config/Cursor/User/globalStorage");
  for (const Vscdb* db : {&global, &ws, &linux_ws})
    db->set("aiService.prompts",
            R"([{"text":"a prompt for )" + db->path.parent_path().filename().string() + "\"}]");

  const std::vector<fs::path> folders = {mac, h.dir.path() / ".config/Cursor/User"};
  const auto found = cursor_editor_databases(folders);
  EXPECT_EQ(found, (std::vector<fs::path>{fs::canonical(global.path), fs::canonical(ws.path),
                                          fs::canonical(linux_ws.path)}));

  auto r = h.run({AgentTarget::Cursor});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, stats(3, 3, 3, 0));
  EXPECT_EQ(orv::testing::gateway_conversations(h.gateway).size(), 3u);
}

TEST(CursorEditor, ADatabaseThatCannotBeOpenedIsCountedAndNamed) {
  Home h;
  const fs::path user_folder = h.dir.path() / "Library/Application Support/Cursor/User";
  // A folder where the file should be: SQLite cannot open it.
  const fs::path bad = user_folder / "workspaceStorage/a-bad/state.vscdb";
  fs::create_directories(bad);
  const Vscdb good(user_folder / "workspaceStorage/b-good/state.vscdb");
  good.set("aiService.prompts", R"([{"text":"the prompt after it"}])");

  ::testing::internal::CaptureStderr();
  auto r = h.run({AgentTarget::Cursor});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, stats(2, 1, 1, 0));
  const std::string shown = fs::canonical(bad).string();
  EXPECT_NE(
      err.find("[capture-ide] cursor read " + shown + " failed: open cursor vscdb " + shown + "\n"),
      std::string::npos)
      << err;
}

}  // namespace
}  // namespace orv::capture_ide
