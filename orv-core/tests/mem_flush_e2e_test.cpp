// The memory flush pass on the real binary: `mem flush` in a temporary
// project against the loopback LLM stand-in, with real memory.db and
// orv-core.db files, the prompt buffer and transcripts written by the test,
// and the daemon's "flush" command followed by its search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "process/spawn.h"
#include "support/daemon_harness.h"
#include "support/kill_child.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::LlmStandin;
using testing::read_file;
using testing::RunResult;
using testing::TempDir;

// A zone far from UTC, so that today's log is named by the person's date.
constexpr const char* kZone = "Pacific/Kiritimati";

const char* kStampedReply = "- [DECISION] use SQLite\n- [PREF] short answers";

std::string cursor_record(const std::string& content) {
  return json{{"content", content},
              {"project", "p"},
              {"role", "user"},
              {"scope", "capture:ide:cursor"}}
             .dump() +
         "\n";
}

std::string today() {
  static const std::string date = [] {
    ::setenv("ORV_TZ", kZone, 1);
    return user_time::today_text();
  }();
  return date;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The user text the extraction sent: the first message of an Anthropic
// request.
std::string sent_text(const testing::RecordedRequest& request) {
  auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return {};
  return body["messages"][0]["content"].get<std::string>();
}

class MemFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(workspace());
    fs::create_directories(dir_.path() / ".orv" / "workspace");
  }

  fs::path workspace() const { return dir_.path() / ".orv" / "workspace"; }
  fs::path buffer_path() const { return workspace() / ".prompt_buffer"; }
  fs::path log_path() const { return workspace() / "memory" / (today() + ".md"); }
  fs::path lock_path() const { return workspace() / ".flush_lock"; }
  void write_buffer(const std::string& text) const {
    dir_.write(buffer_path().lexically_relative(dir_.path()), text);
  }

  testing::RunOptions options() const {
    auto o = testing::in_project(dir_.path());
    o.env.emplace_back("ORV_TZ", kZone);
    o.env.emplace_back("DEBUG", debug_ ? std::optional<std::string>("") : std::nullopt);
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", provider_);
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    // The cases that count the extraction's requests leave the reconcile's
    // completion out; the reconcile case turns it on.
    o.env.emplace_back("ORV_RECONCILE_ENABLED",
                       reconcile_ ? std::optional<std::string>() : std::optional<std::string>("0"));
    for (const auto& e : extra_env_) o.env.push_back(e);
    return o;
  }

  // `mem flush`, with --stdin when a payload is given.
  RunResult flush(const std::optional<std::string>& payload = std::nullopt) const {
    auto o = options();
    std::vector<std::string> args = {"mem", "flush"};
    if (payload) {
      args.push_back("--stdin");
      o.input = *payload;
    }
    return testing::run_orv(args, o);
  }

  // `mem flush --stdin` started without waiting, its payload written.
  Result<process::Child> start_flush(const std::string& payload) const {
    auto spawn = testing::orv_spawn_options({"mem", "flush", "--stdin"}, options());
    spawn.in = process::Stdio::pipe;
    spawn.register_child = true;
    auto child = process::spawn(spawn);
    if (!child) return child;
    const int in = child->take_stdin();
    (void)!::write(in, payload.data(), payload.size());
    ::close(in);
    return child;
  }

  // A live orv-core process that is no flush (a stdio MCP server waiting
  // for its input), to stand as the holder of a lock.
  Result<process::Child> start_live_orv() const {
    auto spawn = testing::orv_spawn_options({"mcp-server"}, options());
    spawn.in = process::Stdio::pipe;
    spawn.register_child = true;
    return process::spawn(spawn);
  }

  // Files of the atomic writer's temporary pattern anywhere in the workspace.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(workspace()))
      if (e.path().filename().native().find(".tmp.") != std::string::npos)
        found.push_back(e.path().lexically_relative(workspace()).string());
    return found;
  }

  void age_lock(std::chrono::seconds age) const {
    fs::last_write_time(lock_path(), fs::file_time_type::clock::now() - age);
  }

  TempDir dir_;
  LlmStandin standin_;
  std::string provider_ = "anthropic";
  bool debug_ = true;
  bool reconcile_ = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> extra_env_;
};

const std::string kCursorHook = R"({"cwd":"/work/p"})";

TEST_F(MemFlush, StampsTheBufferScopeAndProjectIndexesAndEmptiesTheBuffer) {
  write_buffer(cursor_record("we will keep the queue in SQLite") +
               cursor_record("and answers should stay short"));
  standin_.queue(testing::anthropic_text(kStampedReply));

  const RunResult run = flush(kCursorHook);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(read_file(log_path()),
            "- scope:capture:ide:cursor project:p | [DECISION] use SQLite\n"
            "- scope:capture:ide:cursor | [PREF] short answers\n");
  EXPECT_EQ(read_file(buffer_path()), "");
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_NE(run.err.find("[mem flush] no Cursor transcript, using prompt buffer (2 entries)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[mem flush] wrote 2 bullets to " + log_path().string() + "\n"),
            std::string::npos)
      << run.err;

  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent_text(sent[0]).find("user: we will keep the queue in SQLite"), std::string::npos);

  auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(db) << db.error().chain();
  const std::string rel = "memory/" + today() + ".md";
  EXPECT_NE(testing::one(**db, "SELECT count(*) FROM memory_chunks WHERE path = '" + rel + "'"),
            "0");
  EXPECT_EQ(
      testing::one(**db,
                   "SELECT count(*) FROM memory_chunks c JOIN memory_fts f ON f.rowid = c.rowid "
                   "WHERE memory_fts MATCH 'SQLite' AND c.path = '" +
                       rel + "'"),
      "1");
}

TEST_F(MemFlush, OneScopeAndACommonProjectStampTheLines) {
  auto record = [](const char* content, std::optional<std::string> scope,
                   std::optional<std::string> project) {
    json r = {{"content", content}, {"role", "user"}};
    if (scope) r["scope"] = *scope;
    if (project) r["project"] = *project;
    return r.dump() + "\n";
  };
  struct Case {
    std::string buffer;
    std::string line;
  } cases[] = {
      {record("first prompt here", "web", "p") + record("second prompt here", "x", "p"),
       "- scope:x project:p | [FACT] the build uses ninja\n"},
      {record("first prompt here", "x", "p") + record("second prompt here", "y", "p"),
       "- project:p | [FACT] the build uses ninja\n"},
      {record("first prompt here", "x", "p") + record("second prompt here", "x", std::nullopt),
       "- scope:x | [FACT] the build uses ninja\n"},
      {record("first prompt here", "x", "p") + record("second prompt here", "x", "q"),
       "- scope:x | [FACT] the build uses ninja\n"},
      {record("first prompt here", std::nullopt, std::nullopt), "- [FACT] the build uses ninja\n"},
  };
  auto reply = testing::anthropic_text("- [FACT] the build uses ninja");
  reply.sticky = true;
  standin_.queue(reply);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(log_path());
    write_buffer(c.buffer);
    const RunResult run = flush(kCursorHook);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(read_file(log_path()), c.line) << run.err;
  }
}

TEST_F(MemFlush, FailedExtractionWritesNothingAndKeepsTheBuffer) {
  struct Case {
    std::string provider;
    std::optional<testing::StandinReply> reply;
    std::string line;
    std::size_t requests;
  };
  const Case cases[] = {
      {"anthropic", testing::status_reply(429, R"({"error":"429 rate limit"})"),
       "[mem flush] WARN: extraction skipped \u2014 provider is rate/usage limited. Buffer kept "
       "for "
       "retry once the limit resets. (",
       1},
      {"anthropic", testing::status_reply(500, R"({"error":"boom"})"),
       "[mem flush] WARN: extraction skipped \u2014 LLM extraction failed (", 1},
      {"auto", std::nullopt, "[mem flush] extraction skipped \u2014 no provider configured\n", 0},
  };
  const std::string buffer = cursor_record("we will keep the queue in SQLite");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    standin_.reset();
    if (c.reply) standin_.queue(*c.reply);
    provider_ = c.provider;
    write_buffer(buffer);
    const RunResult run = flush(kCursorHook);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(log_path()));
    EXPECT_EQ(read_file(buffer_path()), buffer);
    EXPECT_EQ(standin_.requests().size(), c.requests);
  }
}

// A person's `mem flush` with no provider says why nothing is extracted and
// where to choose one; a hook's pass stays quiet. Neither calls out, and the
// buffer is kept for a later pass.
TEST_F(MemFlush, WithoutAProviderAPersonIsToldWhereToSetOneAndAHookHearsNothing) {
  provider_ = "auto";
  debug_ = false;
  const std::string buffer = cursor_record("we will keep the queue in SQLite");
  write_buffer(buffer);

  const RunResult person = flush();
  EXPECT_EQ(person.code, 0) << person.err;
  EXPECT_EQ(person.out, "");
  EXPECT_EQ(person.err,
            "[mem flush] extraction skipped \u2014 no provider configured. Set `provider` under "
            "[extraction] in " +
                (dir_.path() / "memory.toml").string() +
                " (or ORV_MEMORY_EXTRACTION_PROVIDER), or choose the LLM in the console's "
                "Settings.\n");

  const RunResult hook = flush(kCursorHook);
  EXPECT_EQ(hook.code, 0) << hook.err;
  EXPECT_EQ(hook.err, "");
  EXPECT_EQ(read_file(buffer_path()), buffer);
  EXPECT_FALSE(fs::exists(log_path()));
  EXPECT_TRUE(standin_.requests().empty());
}

// The exact edge (a millisecond under two minutes) is the lock's unit test; a
// started program takes seconds to reach its check on a loaded machine, so the
// blocking case here keeps a margin under the limit. The holder is a live
// orv-core process, whose lock only its age can end.
TEST_F(MemFlush, ALockUnderTwoMinutesOldBlocksAndOneOf120IsTakenOver) {
  const std::string buffer = cursor_record("we will keep the queue in SQLite");
  write_buffer(buffer);
  auto holder = start_live_orv();
  ASSERT_TRUE(holder) << holder.error().chain();
  const std::string holder_pid = std::to_string(holder->pid());
  dir_.write(lock_path().lexically_relative(dir_.path()), holder_pid);
  age_lock(100s);
  RunResult run = flush(kCursorHook);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[mem flush] another flush in progress (lock held), skipping\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(lock_path()), holder_pid);
  EXPECT_EQ(read_file(buffer_path()), buffer);
  EXPECT_TRUE(standin_.requests().empty());

  age_lock(120s);
  auto slow = testing::anthropic_text(kStampedReply);
  slow.delay_ms = 1500;
  standin_.queue(slow);
  auto child = start_flush(kCursorHook);
  ASSERT_TRUE(child) << child.error().chain();
  const std::string pid = std::to_string(child->pid());
  EXPECT_TRUE(testing::wait_until([&] { return read_file(lock_path()) == pid; }, 10s))
      << read_file(lock_path());
  auto out = child->wait_with_output();
  ASSERT_TRUE(out && out->status.success()) << (out ? out->err : "");
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_EQ(count_of(read_file(log_path()), "[DECISION] use SQLite"), 1u);
  ASSERT_TRUE(holder->kill(SIGKILL));
  (void)holder->wait_with_output();
}

// Passes killed anywhere (before, under or after their lock, between the
// log's write and its rename) hold up no later pass: each next one starts
// over what the last kill left, with no lock aged by hand, and is never
// turned away by it; the pass after the last kill writes its bullets and
// leaves no temporary file behind.
TEST_F(MemFlush, AKilledPassHoldsUpNoLaterPassAndLeavesNoTemporaryFile) {
  const std::string old_text = "## Notes\n- [FACT] the office opens at nine\n";
  const std::string new_text = old_text +
                               "- scope:capture:ide:cursor project:p | [DECISION] use SQLite\n"
                               "- scope:capture:ide:cursor | [PREF] short answers\n";
  const std::string buffer = cursor_record("we will keep the queue in SQLite");
  auto reply = testing::anthropic_text(kStampedReply);
  reply.sticky = true;
  standin_.queue(reply);
  dir_.write(log_path().lexically_relative(dir_.path()), old_text);
  // What an earlier killed writer left beside the log: a process long gone.
  const std::string leftover = log_path().filename().string() + ".tmp.99999999.0";
  dir_.write((log_path().parent_path() / leftover).lexically_relative(dir_.path()),
             std::string(1 << 20, 'x'));

  write_buffer(buffer);
  const auto t0 = std::chrono::steady_clock::now();
  auto first = start_flush(kCursorHook);
  ASSERT_TRUE(first) << first.error().chain();
  auto done = first->wait_with_output();
  ASSERT_TRUE(done && done->status.success()) << (done ? done->err : "");
  const auto pass = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(read_file(log_path()), new_text) << done->err;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  testing::KillDelays delays(pass, 4646);
  for (int round = 0; round < 30; ++round) {
    dir_.write(log_path().lexically_relative(dir_.path()), old_text);
    write_buffer(buffer);
    auto child = start_flush(kCursorHook);
    ASSERT_TRUE(child) << child.error().chain();
    std::string err;
    ASSERT_TRUE(delays.kill(*child, &err));
    EXPECT_EQ(err.find("another flush in progress"), std::string::npos) << "round " << round << ": " << err;
  }
  EXPECT_GE(delays.interrupted(), 10);

  dir_.write(log_path().lexically_relative(dir_.path()), old_text);
  write_buffer(buffer);
  const RunResult next = flush(kCursorHook);
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.err.find("another flush in progress"), std::string::npos) << next.err;
  EXPECT_EQ(read_file(log_path()), new_text) << next.err;
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(MemFlush, AnUnwritableLogFailsThePassAndKeepsTheBuffer) {
  // A folder where the log should be: no write can replace it.
  fs::create_directories(log_path());
  const std::string buffer = cursor_record("we will keep the queue in SQLite");
  write_buffer(buffer);
  standin_.queue(testing::anthropic_text(kStampedReply));
  const RunResult run = flush(kCursorHook);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_TRUE(run.err.find("Error: ") != std::string::npos) << run.err;
  EXPECT_EQ(read_file(buffer_path()), buffer);
  EXPECT_FALSE(fs::exists(lock_path()));
}

TEST_F(MemFlush, ALogPastTheCapIsNotWrittenAndTheBufferIsEmptied) {
  extra_env_.emplace_back("ORV_MEMORY_MAX_DAILY_BYTES", "10");
  dir_.write(log_path().lexically_relative(dir_.path()), "- 11 bytes\n");
  write_buffer(cursor_record("we will keep the queue in SQLite"));
  standin_.queue(testing::anthropic_text(kStampedReply));
  const RunResult run = flush(kCursorHook);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[mem flush] ABORT: memory file " + log_path().string() +
                         " is 11B (max 10B) \u2014 possible runaway, refusing to append\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(log_path()), "- 11 bytes\n");
  EXPECT_EQ(read_file(buffer_path()), "");
}

// --- Sources ---

std::string claude_code_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += json{{"type", i % 2 ? "assistant" : "user"},
                 {"message",
                  {{"role", i % 2 ? "assistant" : "user"},
                   {"content", "message number " + std::to_string(i) + " of the session"}}}}
                .dump() +
            "\n";
  return text;
}

TEST_F(MemFlush, AClaudeCodePayloadReadsTheLast30MessagesOfItsTranscript) {
  dir_.write(".claude/projects/proj/s.jsonl", claude_code_lines(100));
  extra_env_.emplace_back("ORV_EXTRACTION_PROFILE", "facts-plus");
  standin_.queue(testing::anthropic_text("- [FACT] the session had a hundred messages"));
  const json payload = {{"session_id", "s1"},
                        {"transcript_path", "~/.claude/projects/proj/s.jsonl"},
                        {"cwd", "C:\\work\\proj"},
                        {"prompt", "hello"}};
  const RunResult run = flush(payload.dump());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[mem flush] buffered prompt (5 chars)\n"), std::string::npos) << run.err;
  EXPECT_NE(read_file(dir_.path() / ".orv/agent/inbox.jsonl").find(R"("prompt":"hello")"),
            std::string::npos);
  EXPECT_NE(run.err.find("[mem flush] using Claude Code transcript: " +
                         (dir_.path() / ".claude/projects/proj/s.jsonl").string() + "\n"),
            std::string::npos)
      << run.err;
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string text = sent_text(sent[0]);
  EXPECT_TRUE(text.starts_with("Source: coding session (claude-code, proj)\nConversation:\n"))
      << text.substr(0, 200);
  EXPECT_EQ(count_of(text, " of the session"), 30u);
  EXPECT_EQ(text.find("message number 69 "), std::string::npos);
  EXPECT_NE(text.find("message number 70 "), std::string::npos);
  EXPECT_NE(text.find("message number 99 "), std::string::npos);
  EXPECT_EQ(read_file(log_path()), "- [FACT] the session had a hundred messages\n");
}

TEST_F(MemFlush, TheSystemsOwnPromptIsNeitherBufferedNorSentToTheInbox) {
  const json payload = {{"session_id", "s1"},
                        {"prompt", "<system-reminder>be brief</system-reminder> what next"}};
  const RunResult run = flush(payload.dump());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[mem flush] skipping system/extraction prompt (53 chars)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[mem flush] Claude Code detected, using prompt buffer (0 entries)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[mem flush] no messages to flush\n"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(buffer_path()), "");
  EXPECT_FALSE(fs::exists(dir_.path() / ".orv/agent/inbox.jsonl"));
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(MemFlush, ACursorPayloadReadsTheNewestCursorTranscript) {
  dir_.write(".cursor/projects/w/agent-transcripts/a1/a1.jsonl",
             json{{"role", "user"}, {"content", "the old cursor session"}}.dump() + "\n");
  const fs::path newest =
      dir_.write(".cursor/projects/w/agent-transcripts/b2/b2.jsonl",
                 json{{"role", "user"}, {"content", "the newest cursor session"}}.dump() + "\n");
  fs::last_write_time(dir_.path() / ".cursor/projects/w/agent-transcripts/a1/a1.jsonl",
                      fs::file_time_type::clock::now() - 3600s);
  write_buffer(cursor_record("a buffered prompt"));
  standin_.queue(testing::anthropic_text("- [FACT] cursor was used"));
  const RunResult run = flush(kCursorHook);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[mem flush] using Cursor transcript (full conversation): " +
                         newest.string() + "\n"),
            std::string::npos)
      << run.err;
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string text = sent_text(sent[0]);
  EXPECT_NE(text.find("user: the newest cursor session"), std::string::npos) << text;
  EXPECT_EQ(text.find("a buffered prompt"), std::string::npos) << text;
  // The buffer still gives the lines their stamp.
  EXPECT_EQ(read_file(log_path()),
            "- scope:capture:ide:cursor project:p | [FACT] cursor was used\n");
}

TEST_F(MemFlush, APayloadPathOutsideTheTranscriptFoldersFallsBackToTheBuffer) {
  const fs::path outside =
      dir_.write("elsewhere/t.jsonl", json{{"role", "user"}, {"content", "not to be read"}}.dump());
  write_buffer(cursor_record("the buffered prompt instead"));
  standin_.queue(testing::anthropic_text("- [FACT] fell back"));
  const RunResult run = flush(json{{"transcript_path", outside.string()}}.dump());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[mem flush] transcript not readable ("), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("), falling back to prompt buffer\n"), std::string::npos) << run.err;
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string text = sent_text(sent[0]);
  EXPECT_EQ(text.find("not to be read"), std::string::npos) << text;
  EXPECT_NE(text.find("the buffered prompt instead"), std::string::npos) << text;
}

TEST_F(MemFlush, WithoutAPayloadTheNewestRecordedSessionIsRead) {
  {
    auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    testing::exec(**core,
                  "INSERT INTO conversation_sessions (session_id, start_time, session_type) VALUES "
                  "('old', '2026-01-01 10:00:00', 'qo_command'), "
                  "('new', '2026-01-02 10:00:00', 'qo_command');"
                  "INSERT INTO conversation_entries (entry_id, session_id, timestamp, "
                  "interaction_type, user_query, ai_response, execution_time_ms) VALUES "
                  "('e1', 'old', '2026-01-01 10:00:01', 'qo_command', 'from the old session', "
                  "NULL, 1), "
                  "('e2', 'new', '2026-01-02 10:00:01', 'qo_command', 'which database for the "
                  "queue', 'SQLite, kept local', 1), "
                  "('e3', 'new', '2026-01-02 10:00:02', 'qo_command', '   ', 'only an answer', 1)");
  }
  standin_.queue(testing::anthropic_text("- [DECISION] use SQLite"));
  const RunResult run = flush();
  ASSERT_EQ(run.code, 0) << run.err;
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string text = sent_text(sent[0]);
  EXPECT_NE(text.find("Conversation:\nuser: which database for the queue\nassistant: SQLite, kept "
                      "local\nassistant: only an answer\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("from the old session"), std::string::npos) << text;
  EXPECT_EQ(read_file(log_path()), "- [DECISION] use SQLite\n");
}

TEST_F(MemFlush, ThePassReconcilesTheFactsOfTheLogItWrote) {
  reconcile_ = true;
  write_buffer(cursor_record("we will keep the queue in SQLite") +
               cursor_record("and answers should stay short"));
  standin_.queue(testing::anthropic_text(kStampedReply));
  standin_.queue(
      testing::anthropic_text(R"([{"fact":1,"action":"ADD","target":null,"importance":8},)"
                              R"({"fact":2,"action":"ADD","target":null,"importance":8}])"));

  const RunResult run = flush(kCursorHook);
  ASSERT_EQ(run.code, 0) << run.err;
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 2u) << run.err;
  const std::string prompt = sent_text(sent[1]);
  EXPECT_TRUE(prompt.starts_with("NEW FACT 1 [" + today())) << prompt;
  EXPECT_NE(prompt.find("  (no similar existing facts)\n"), std::string::npos) << prompt;
  EXPECT_TRUE(
      prompt.ends_with("Decide the action and importance for each NEW fact. JSON array only."))
      << prompt;

  auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(db) << db.error().chain();
  const std::string rel = "memory/" + today() + ".md";
  const std::string chunks =
      testing::one(**db, "SELECT count(*) FROM memory_chunks WHERE path = '" + rel + "'");
  ASSERT_NE(chunks, "0");
  EXPECT_EQ(testing::one(**db, "SELECT count(*) FROM memory_chunks WHERE path = '" + rel +
                                   "' AND importance = 8"),
            chunks);
  EXPECT_NE(run.err.find("[mem flush] reconcile: " + chunks +
                         " added, 0 superseded, 0 duplicates hidden, " + chunks + " scored\n"),
            std::string::npos)
      << run.err;
}

// --- The daemon's flush command ---

TEST(DaemonFlush, RunsThePassAndTheSearchFindsWhatItWrote) {
  TempDir dir;
  fs::create_directories(dir.path() / ".orv" / "workspace");
  dir.write(".orv/workspace/.prompt_buffer", cursor_record("we will keep the queue in SQLite"));
  LlmStandin standin;
  standin.queue(testing::anthropic_text(kStampedReply));
  testing::DaemonProcess daemon(dir.path(), {"daemon", "start"},
                                {{"ORT_DYLIB_PATH", std::nullopt},
                                 {"ORV_TZ", kZone},
                                 {"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"},
                                 {"ORV_ANTHROPIC_BASE_URL", standin.base_url()},
                                 {"ANTHROPIC_API_KEY", "sk-ant-test-0123456789"}});
  const fs::path socket = dir.path() / ".orv/daemon.sock";
  ASSERT_TRUE(daemon.wait_answering(socket)) << daemon.stderr_text();
  auto ask = [&](const json& request) {
    auto r = testing::exchange_raw(socket, request.dump() + "\n", 30s);
    return r ? json::parse(*r, nullptr, false) : json("<no reply>");
  };

  EXPECT_EQ(ask({{"cmd", "flush"}, {"payload", {{"hook_json", "{}"}}}}),
            json::parse(R"({"data":{},"ok":true})"))
      << daemon.stderr_text();
  EXPECT_EQ(read_file(dir.path() / ".orv/workspace/memory" / (today() + ".md")),
            "- scope:capture:ide:cursor project:p | [DECISION] use SQLite\n"
            "- scope:capture:ide:cursor | [PREF] short answers\n");
  EXPECT_EQ(read_file(dir.path() / ".orv/workspace/.prompt_buffer"), "");

  const json found = ask({{"cmd", "search"}, {"payload", {{"query", "SQLite"}, {"fast", true}}}});
  ASSERT_EQ(found["ok"], true) << found;
  bool decision = false;
  for (const auto& hit : found["data"]["results"])
    decision = decision || (hit["chunk_tag"] == "DECISION" && hit["text"] == "use SQLite" &&
                            hit["path"] == "memory/" + today() + ".md");
  EXPECT_TRUE(decision) << found;
}

}  // namespace
}  // namespace orv
