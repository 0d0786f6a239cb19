// The transcript flush job and the periodic flush task: the job's choice of
// source over a recording capture side and over the real memory flush
// against the loopback LLM stand-in (transcripts under a temporary home
// folder, a real memory.db); the task on a driven clock over a real prompt
// buffer file.
#include "daemon/flush_task.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "daemon/claude_transcript.h"
#include "daemon/flush_command.h"
#include "db/database.h"
#include "memory_flush/prompt_buffer.h"
#include "support/fake_task_clock.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using orv::testing::EnvGuard;
using orv::testing::TempDir;

// A capture side that records what the job asked of it and fails where told.
struct Recorder {
  std::optional<fs::path> claude, cursor;
  bool claude_fails = false, cursor_fails = false, buffer_fails = false;
  std::vector<std::string> calls;

  Recorder(std::optional<fs::path> claude_path = {}, std::optional<fs::path> cursor_path = {},
           bool claude_fail = false, bool cursor_fail = false, bool buffer_fail = false)
      : claude(std::move(claude_path)),
        cursor(std::move(cursor_path)),
        claude_fails(claude_fail),
        cursor_fails(cursor_fail),
        buffer_fails(buffer_fail) {}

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
      calls.push_back("buffer " + hook.dump());
      if (buffer_fails) return fail("buffer: disk full");
      return {};
    };
    b.flush_text = [this](const std::shared_ptr<db::Database>&, const std::string& path) -> Status {
      calls.push_back("text " + path);
      if (claude && path == claude->string() && claude_fails) return fail("claude: disk full");
      if (cursor && path == cursor->string() && cursor_fails) return fail("cursor: disk full");
      return {};
    };
    return b;
  }
};

TEST(TranscriptFlushJob, TriesClaudeCodeThenCursorThenTheBufferUntilOneSucceeds) {
  EnvGuard env;
  env.set("DEBUG", nullptr);
  struct Case {
    const char* name;
    Recorder rec;
    std::vector<std::string> calls;
    std::string err;
  };
  const fs::path cc = "/h/.claude/projects/-p/s.jsonl";
  const fs::path cu = "/h/.cursor/projects/p/agent-transcripts/t/t.jsonl";
  const Case cases[] = {
      {"Claude Code flushed", {cc, cu}, {"claude /p", "text " + cc.string()}, ""},
      {"Claude Code fails, Cursor flushed",
       {cc, cu, true},
       {"claude /p", "text " + cc.string(), "cursor", "text " + cu.string()},
       "[qo daemon] Claude flush error: claude: disk full\n"},
      {"both fail, the buffer",
       {cc, cu, true, true},
       {"claude /p", "text " + cc.string(), "cursor", "text " + cu.string(), "buffer {}"},
       "[qo daemon] Claude flush error: claude: disk full\n"
       "[qo daemon] Cursor flush error: cursor: disk full\n"},
      {"no transcripts, the buffer", {}, {"claude /p", "cursor", "buffer {}"}, ""},
      {"only Cursor, and it fails",
       {std::nullopt, cu, false, true},
       {"claude /p", "cursor", "text " + cu.string(), "buffer {}"},
       "[qo daemon] Cursor flush error: cursor: disk full\n"},
      {"the buffer fails",
       {std::nullopt, std::nullopt, false, false, true},
       {"claude /p", "cursor", "buffer {}"},
       "[qo daemon] flush error: buffer: disk full\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec = c.rec;
    ::testing::internal::CaptureStderr();
    flush_from_claude_transcript(nullptr, "/p", rec.backend());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(rec.calls, c.calls);
  }
}

TEST(TranscriptFlushJob, TellsEachStepUnderDebug) {
  EnvGuard env;
  env.set("DEBUG", "");
  Recorder rec{"/cc.jsonl", "/cu.jsonl", true};
  ::testing::internal::CaptureStderr();
  flush_from_claude_transcript(nullptr, "/p", rec.backend());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] flushing from Claude Code transcript: /cc.jsonl\n"
            "[qo daemon] Claude flush error: claude: disk full\n"
            "[qo daemon] flushing from Cursor transcript: /cu.jsonl\n"
            "[qo daemon] Cursor flush complete\n");

  rec = Recorder{"/cc.jsonl"};
  ::testing::internal::CaptureStderr();
  flush_from_claude_transcript(nullptr, "/p", rec.backend());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] flushing from Claude Code transcript: /cc.jsonl\n"
            "[qo daemon] Claude flush complete\n");

  rec = Recorder{};
  ::testing::internal::CaptureStderr();
  flush_from_claude_transcript(nullptr, "/p", rec.backend());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] no transcript found, using DB fallback\n");
}

// A project under a temporary home folder that is also the memory
// workspace, memory extraction pointed at the stand-in, and memory.db.
class TranscriptFlushIntoMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    for (const char* name : {"DEBUG", "ORT_DYLIB_PATH", "ORV_TZ"}) env_.set(name, nullptr);
    env_.set("ORV_RECONCILE_ENABLED", "0");
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
    fs::create_directories(root_);
  }

  fs::path write_claude(const std::string& said) {
    return dir_.write(
        fs::path(".claude/projects") / claude_project_folder_name(root_) / "s.jsonl",
        json{{"type", "user"}, {"message", {{"role", "user"}, {"content", said}}}}.dump() + "\n");
  }
  fs::path write_cursor(const std::string& said) {
    return dir_.write(".cursor/projects/p/agent-transcripts/t1/t1.jsonl",
                      json{{"role", "user"}, {"content", said}}.dump() + "\n");
  }
  // The daily logs, whatever today's date is.
  std::string daily_log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "memory", ec))
      if (entry.path().extension() == ".md") text += orv::testing::read_file(entry.path());
    return text;
  }
  // How many requests the stand-in got whose body holds `text`.
  std::size_t sent(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& r : standin_.requests()) n += r.body.find(text) != std::string::npos;
    return n;
  }

  TempDir dir_;
  EnvGuard env_;
  orv::testing::LlmStandin standin_;
  db::DatabasePtr db_;
  fs::path root_ = dir_.path() / "proj";
};

TEST_F(TranscriptFlushIntoMemory, TheProjectsClaudeCodeTranscriptIsFlushed) {
  write_claude("we settled on SQLite for the store");
  write_cursor("the cursor conversation");
  memory_flush::append_prompt_buffer("the buffered prompt", std::nullopt, std::nullopt);
  standin_.queue(orv::testing::anthropic_text("- [DECISION] use SQLite for the store"));

  ::testing::internal::CaptureStderr();
  flush_from_claude_transcript(db_, root_);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err.find("[qo daemon]"), std::string::npos) << err;
  ASSERT_EQ(standin_.requests().size(), 1u) << err;
  EXPECT_EQ(sent("we settled on SQLite for the store"), 1u);
  EXPECT_EQ(sent("the cursor conversation"), 0u);
  EXPECT_NE(daily_log().find("use SQLite for the store"), std::string::npos) << err;
}

TEST_F(TranscriptFlushIntoMemory, AFailedClaudeCodeFlushFallsToCursorThenToTheBuffer) {
  const fs::path claude = write_claude("the claude conversation");
  const fs::path cursor = write_cursor("the cursor side chose a dark theme");
  // The real pass, except that the Claude Code transcript fails as a full
  // disk would.
  FlushBackend backend = memory_flush_backend(root_);
  backend.flush_text = [&, real = backend.flush_text](const auto& db, const std::string& path) {
    if (path == claude.string()) return Status(fail("No space left on device"));
    return real(db, path);
  };

  standin_.queue(orv::testing::anthropic_text("- [PREF] a dark theme"));
  ::testing::internal::CaptureStderr();
  flush_from_claude_transcript(db_, root_, backend);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[qo daemon] Claude flush error: No space left on device\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(sent("the cursor side chose a dark theme"), 1u);
  EXPECT_EQ(sent("the claude conversation"), 0u);
  EXPECT_NE(daily_log().find("a dark theme"), std::string::npos) << err;

  fs::remove(cursor);
  memory_flush::append_prompt_buffer("keep answers under ten lines", std::nullopt, std::nullopt);
  standin_.queue(orv::testing::anthropic_text("- [PREF] answers under ten lines"));
  ::testing::internal::CaptureStderr();
  flush_from_claude_transcript(db_, root_, backend);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[qo daemon] Claude flush error: No space left on device\n"),
            std::string::npos)
      << err;
  // No Cursor transcript any more: the buffer, and neither transcript again.
  EXPECT_EQ(sent("keep answers under ten lines"), 1u);
  EXPECT_EQ(sent("the cursor side chose a dark theme"), 1u);
  EXPECT_EQ(sent("the claude conversation"), 0u);
  EXPECT_NE(daily_log().find("answers under ten lines"), std::string::npos) << err;
  EXPECT_TRUE(memory_flush::read_prompt_buffer().empty());
}

TEST(PeriodicFlushSettings, IntervalFromMemoryTomlElse300AndTheWorkspaceBuffer) {
  TempDir dir;
  EnvGuard env;
  env.set("ORV_MEMORY_ROOT", dir.path().c_str());
  env.set("ORV_PROJECT_PATH", nullptr);
  namespace mc = config::memory_config;
  auto state = std::make_shared<DaemonState>();
  EXPECT_EQ(periodic_flush_of(state).interval, 300s);
  state->memory_config = std::make_shared<const mc::MemoryConfig>();
  EXPECT_EQ(periodic_flush_of(state).interval, 300s);
  mc::MemoryConfig with;
  with.daemon.emplace();
  with.daemon->flush_interval_secs = 120;
  state->memory_config = std::make_shared<const mc::MemoryConfig>(with);
  const PeriodicFlush flush = periodic_flush_of(state);
  EXPECT_EQ(flush.interval, 120s);
  EXPECT_EQ(flush.buffer, dir.path() / ".prompt_buffer");
}

// The task on a driven clock that ends after the tick at `until` seconds;
// `at(s)` runs when the clock has moved to s seconds, before that tick's
// look. Records the seconds at which the job ran and whether the flag was
// held while it ran.
struct DrivenTask {
  TempDir dir;
  orv::testing::FakeTaskClock fake;
  std::function<void(long)> at = [](long) {};
  std::function<void()> extra = [] {};  // runs inside the job
  std::vector<long> runs;
  std::vector<bool> flag_held;

  fs::path buffer() const { return dir.path() / ".prompt_buffer"; }
  void fill() const { dir.write(".prompt_buffer", "{\"content\":\"hi\"}\n"); }

  void run(seconds interval, long until) {
    fake.sleeps_left = static_cast<int>(until / 60) + 1;
    auto inner = fake.clock();
    TaskClock clock{.now = inner.now, .sleep_until = [&, inner](steady_clock::time_point when) {
                      if (!inner.sleep_until(when)) return false;
                      at(fake.at());
                      return true;
                    }};
    PeriodicFlush flush{interval, buffer(), [this] {
                          runs.push_back(fake.at());
                          flag_held.push_back(FLUSH_IN_PROGRESS.load());
                          extra();
                        }};
    periodic_flush_task(flush, clock);
  }
};

TEST(PeriodicFlushTask, FlushesAtTheSecondMinuteTickOfA120SecondInterval) {
  DrivenTask task;
  task.fill();
  task.run(120s, 360);
  EXPECT_EQ(task.runs, (std::vector<long>{120, 240, 360}));
  EXPECT_EQ(task.flag_held, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(FLUSH_IN_PROGRESS.load());
}

TEST(PeriodicFlushTask, AnEmptyBufferOrARunningFlushPutsTheNextLookOffAWholeInterval) {
  // The buffer gains data (or the other flush ends) at 150 s: a task that
  // looked again on the next minute tick would flush at 180 s.
  struct Case {
    const char* name;
    std::function<void(DrivenTask&)> before;
    std::function<void(DrivenTask&)> at_150;
  };
  const Case cases[] = {
      {"no buffer file", [](DrivenTask&) {}, [](DrivenTask& t) { t.fill(); }},
      {"an empty buffer file", [](DrivenTask& t) { t.dir.write(".prompt_buffer", ""); },
       [](DrivenTask& t) { t.fill(); }},
      {"a folder in the buffer's place", [](DrivenTask& t) { fs::create_directories(t.buffer()); },
       [](DrivenTask& t) {
         fs::remove(t.buffer());
         t.fill();
       }},
      {"the flush command running",
       [](DrivenTask& t) {
         t.fill();
         FLUSH_IN_PROGRESS.store(true);
       },
       [](DrivenTask&) {
         // The skipped look left the other flush's flag alone.
         EXPECT_TRUE(FLUSH_IN_PROGRESS.load());
         FLUSH_IN_PROGRESS.store(false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenTask task;
    c.before(task);
    task.at = [&](long s) {
      if (s == 180) c.at_150(task);
    };
    // 180 is the first tick after 150; the change lands before its look.
    task.run(120s, 360);
    EXPECT_EQ(task.runs, (std::vector<long>{240, 360}));
    FLUSH_IN_PROGRESS.store(false);
  }
}

TEST(PeriodicFlushTask, AJobThatThrowsLeavesTheFlagClearAndTheTaskRunning) {
  DrivenTask task;
  task.fill();
  task.extra = [] { throw std::runtime_error("boom"); };
  ::testing::internal::CaptureStderr();
  task.run(120s, 240);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(task.runs, (std::vector<long>{120, 240}));
  EXPECT_FALSE(FLUSH_IN_PROGRESS.load());
}

TEST(PeriodicFlushTask, TellsItsDecisionsOnlyUnderDebug) {
  EnvGuard env;
  for (const char* debug : {static_cast<const char*>(nullptr), ""}) {
    env.set("DEBUG", debug);
    DrivenTask task;
    task.at = [&](long s) {
      if (s == 240) {
        task.fill();
        FLUSH_IN_PROGRESS.store(true);
      }
      if (s == 360) FLUSH_IN_PROGRESS.store(false);
    };
    ::testing::internal::CaptureStderr();
    task.run(120s, 360);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              debug ? "[qo daemon] buffer empty, skipping flush\n"
                      "[qo daemon] periodic flush skipped \u2014 flush already in progress\n"
                      "[qo daemon] buffer has content, flushing...\n"
                    : "");
    EXPECT_EQ(task.runs, std::vector<long>{360});
  }
}

}  // namespace
}  // namespace orv::daemon
