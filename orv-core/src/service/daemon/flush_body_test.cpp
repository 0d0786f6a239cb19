#include "daemon/flush_body.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daemon/flush_command.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A capture side that records what the body asked of it.
struct Recorder {
  std::optional<fs::path> claude;
  std::optional<fs::path> cursor;
  std::vector<std::string> calls;
  FlushBackend backend() {
    FlushBackend b;
    b.find_claude_code = [this](const fs::path& root) {
      calls.push_back("claude " + root.string());
      return claude;
    };
    b.find_cursor = [this]() -> Result<fs::path> {
      calls.push_back("cursor");
      if (cursor) return *cursor;
      return fail("No Cursor agent transcript found");
    };
    b.flush = [this](const std::shared_ptr<db::Database>&, const json& hook) -> Status {
      calls.push_back("flush " + hook.dump());
      return {};
    };
    b.flush_text = [this](const std::shared_ptr<db::Database>&, const std::string& path) -> Status {
      calls.push_back("flush_text " + path);
      return {};
    };
    return b;
  }
};

TEST(FlushBody, ChoosesTheTranscriptTheHookNamesElseClaudeCodeElseCursor) {
  struct Case {
    const char* name;
    std::string hook;
    bool hint;
    std::optional<fs::path> claude, cursor;
    std::vector<std::string> calls;
  };
  const std::string session = R"({"session_id":"s1"})";
  const Case cases[] = {
      {"hook names a session", session, true, "/c.jsonl", "/k.txt", {"flush " + session}},
      {"session in text that is not JSON", "session_id=s1", true, "/c.jsonl", {}, {"flush null"}},
      {"empty event, Claude Code transcript",
       "{}",
       false,
       "/c.jsonl",
       "/k.txt",
       {"claude /proj", "flush_text /c.jsonl"}},
      {"empty event, only Cursor",
       "{}",
       false,
       {},
       "/k.txt",
       {"claude /proj", "cursor", "flush_text /k.txt"}},
      {"empty event, no transcripts", "{}", false, {}, {}, {"claude /proj", "cursor", "flush {}"}},
      {"not JSON, no markers", "garbage", false, {}, {}, {"claude /proj", "cursor", "flush null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec{c.claude, c.cursor, {}};
    FLUSH_IN_PROGRESS.store(true);
    FlushInput input{c.hook, c.hint, "/proj", nullptr};
    EXPECT_TRUE(flush_transcript(input, rec.backend()));
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_FALSE(FLUSH_IN_PROGRESS.load());
  }
}

TEST(FlushBody, LogsTheChosenTranscriptUnderDebugAndPassesTheFlushErrorOn) {
  testing::EnvGuard env;
  env.set("DEBUG", "");
  Recorder rec{"/home/me/.claude/projects/p/s.jsonl", {}, {}};
  FlushBackend backend = rec.backend();
  backend.flush_text = [](const auto&, const std::string&) -> Status { return fail("disk full"); };
  ::testing::internal::CaptureStderr();
  auto outcome = flush_transcript(FlushInput{"{}", false, "/p", nullptr}, backend);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] flush (no hook transcript): using Claude Code transcript "
            "/home/me/.claude/projects/p/s.jsonl\n");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "disk full");

  rec = Recorder{{}, "/home/me/.cursor/projects/p/agent-transcripts/t.txt", {}};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(flush_transcript(FlushInput{"{}", false, "/p", nullptr}, rec.backend()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] flush (no hook transcript): using Cursor transcript "
            "/home/me/.cursor/projects/p/agent-transcripts/t.txt\n");
}

TEST(MemoryFlushBackend, FindsTheNewestClaudeCodeTranscriptOfTheProject) {
  testing::TempDir home;
  testing::EnvGuard env;
  env.set("HOME", home.path().c_str());
  const auto backend = memory_flush_backend("/work/my.proj");
  EXPECT_EQ(backend.find_claude_code("/work/my.proj"), std::nullopt);

  const auto older = home.write(".claude/projects/-work-my-proj/a.jsonl", "{}\n");
  const auto newer = home.write(".claude/projects/-work-my-proj/b.jsonl", "{}\n");
  const auto other = home.write(".claude/projects/-work-my-proj/c.txt", "{}\n");
  home.write(".claude/projects/-work-other/d.jsonl", "{}\n");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(older, now - std::chrono::hours(2));
  fs::last_write_time(newer, now - std::chrono::hours(1));
  fs::last_write_time(other, now);
  EXPECT_EQ(backend.find_claude_code("/work/my.proj"), newer);
}

TEST(MemoryFlushBackend, FlushesNeedTheMemoryDatabase) {
  const auto backend = memory_flush_backend("/p");
  const auto flushed = backend.flush(nullptr, json::object());
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message(), "memory.db is not open in this daemon");
  const auto text = backend.flush_text(nullptr, "/p/t.jsonl");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "memory.db is not open in this daemon");
}

}  // namespace
}  // namespace orv::daemon
