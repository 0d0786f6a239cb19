// The heartbeat's state files in a temporary project, its lock against
// live, dead and aged holders, the fingerprint hash against a second
// SipHash-1-3 (Python 3.11's hash() of bytes under PYTHONHASHSEED=0), the
// lenses, and the reply readings.
#include "scheduler/heartbeat_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path) { return util::read_file(path).value_or("<none>"); }

class HeartbeatStateFiles : public ::testing::Test {
 protected:
  // Only the workspace directory is made here; a test that needs a deeper one, such as the daily
  // log's parent, creates it itself.
  void SetUp() override { fs::create_directories(dir_.path() / ".orv" / "workspace"); }
  fs::path last() const { return heartbeat_last_path(dir_.path()); }
  fs::path failures() const { return heartbeat_failures_path(dir_.path()); }
  void write(const fs::path& path, std::string_view text) {
    // ASSERT_TRUE returns from this helper only, so after a failed write the test is marked failed
    // but its body carries on.
    ASSERT_TRUE(util::write_file_atomically(path, text));
  }
  testing::TempDir dir_;
};

TEST(HeartbeatHash, MatchesASecondImplementation) {
  EXPECT_EQ(heartbeat_hash(""), "30406ea523c53def");
  // The leading zero pins the padding to 16 hex digits; the bare number would print as 15.
  EXPECT_EQ(heartbeat_hash("HEARTBEAT_OK"), "05e0309b56b97066");
  EXPECT_EQ(heartbeat_hash("# Headline\nAll quiet"), "eee3342591020ba6");
}

TEST(HeartbeatLens, RotatesByRunCount) {
  const char* expected[] = {"awareness", "suggestions", "connections", "review",
                            "awareness", "suggestions", "connections", "review"};
  // The lens is the run count modulo 4, so two full rounds are checked: 6 leaves 2, "connections",
  // and 7 leaves 3, "review".
  for (int n = 0; n < 8; ++n) EXPECT_EQ(lens_for_run_count(n), expected[n]) << n;
  EXPECT_EQ(lens_for_run_count(6), "connections");
  EXPECT_EQ(lens_for_run_count(7), "review");
}

TEST(HeartbeatLock, StaleOnlyPast720Seconds) {
  const auto now = fs::file_time_type::clock::now();
  // The limit is exclusive: an age of exactly 720 s still holds, one millisecond more is stale.
  // Passing the same `now` to both sides keeps the boundary exact.
  EXPECT_FALSE(lock_is_stale(now - 720s, now));
  EXPECT_TRUE(lock_is_stale(now - 720s - 1ms, now));
  EXPECT_FALSE(lock_is_stale(now - 11min, now));
  EXPECT_TRUE(lock_is_stale(now - 13min, now));
  // A file time in the future gives a negative age, which counts as fresh.
  EXPECT_FALSE(lock_is_stale(now + 1h, now));
}

TEST_F(HeartbeatStateFiles, LockHoldsItsPidAndIsTakenFromTheDeadAtOnce) {
  const fs::path lock = heartbeat_lock_path(dir_.path());
  {
    // The inner block bounds the guard's lifetime, so that its release can be checked right after
    // the closing brace.
    LockFileGuard guard;
    ASSERT_EQ(take_heartbeat_lock(dir_.path(), guard), HeartbeatLockTake::taken);
    EXPECT_EQ(text_of(lock), std::to_string(::getpid()));
    // This process is a live holder, however old its file.
    fs::last_write_time(lock, fs::file_time_type::clock::now() - 2h);
    // A refused take must leave the holder's file in place, which is checked while both guards are
    // still alive.
    LockFileGuard second;
    EXPECT_EQ(take_heartbeat_lock(dir_.path(), second), HeartbeatLockTake::held);
    EXPECT_TRUE(fs::exists(lock));
  }
  EXPECT_FALSE(fs::exists(lock));

  // A holder that has exited: its fresh file is taken over at once.
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing the stdio buffers it shares by
  // copy with the test runner.
  if (child == 0) ::_exit(0);
  // Reaping matters: until it is waited for, an exited child keeps its pid as a zombie and would
  // still answer a signal probe.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // Both files are fresh, so age cannot be what frees them: a dead pid and text that is no pid
  // each count as having no live holder.
  for (const std::string& content : {std::to_string(child), std::string("not a pid")}) {
    write(lock, content);
    // Declared inside the loop so that the first lock is released before the next content is
    // written.
    LockFileGuard guard;
    EXPECT_EQ(take_heartbeat_lock(dir_.path(), guard), HeartbeatLockTake::taken) << content;
    EXPECT_EQ(text_of(lock), std::to_string(::getpid()));
  }
}

TEST_F(HeartbeatStateFiles, EmptyLockFollowsTheAgeRule) {
  const fs::path lock = heartbeat_lock_path(dir_.path());
  write(lock, "");
  // An empty file names no holder, so age alone decides: 11 min is 660 s, under the limit of 720,
  // and 13 min is 780 s, over it.
  fs::last_write_time(lock, fs::file_time_type::clock::now() - 11min);
  LockFileGuard guard;
  EXPECT_EQ(take_heartbeat_lock(dir_.path(), guard), HeartbeatLockTake::held);
  EXPECT_EQ(text_of(lock), "");
  fs::last_write_time(lock, fs::file_time_type::clock::now() - 13min);
  // The guard that was refused above is used again, so a refusal must leave it able to take the
  // lock later.
  EXPECT_EQ(take_heartbeat_lock(dir_.path(), guard), HeartbeatLockTake::taken);
  EXPECT_EQ(text_of(lock), std::to_string(::getpid()));
}

TEST_F(HeartbeatStateFiles, FailureCountReadsAndWrites) {
  EXPECT_EQ(read_failure_count(dir_.path()), 0u);
  write_failure_count(dir_.path(), 0);
  EXPECT_EQ(text_of(failures()), R"({"consecutive_failures":0})");
  // 26 bytes means compact JSON with no trailing newline.
  EXPECT_EQ(text_of(failures()).size(), 26u);
  write_failure_count(dir_.path(), 4);
  EXPECT_EQ(read_failure_count(dir_.path()), 4u);
  // A string, a negative number, a fraction, a non-object and broken JSON all read as 0 rather
  // than as an error.
  for (const char* text : {R"({"consecutive_failures":"5"})", R"({"consecutive_failures":-1})",
                           R"({"consecutive_failures":2.5})", "[5]", "{torn"}) {
    write(failures(), text);
    EXPECT_EQ(read_failure_count(dir_.path()), 0u) << text;
  }
  EXPECT_EQ(consecutive_failures(json{{"consecutive_failures", 7}}), 7u);
  // This function keeps "absent" apart from 0; read_failure_count folds the two together.
  EXPECT_EQ(consecutive_failures(json{{"other", 7}}), std::nullopt);
}

TEST_F(HeartbeatStateFiles, IdlePulseKeepsOtherMembersAndResetTouchesOnlyTheCounter) {
  // "extra" must survive the update, and the number under "daily_log_hash" must be replaced
  // although its type is wrong.
  write(last(), R"({"summary":"s","hash":"h","lens":"review","extra":[1],"daily_log_hash":5})");
  write_idle_pulse_state(dir_.path(), 2, {"00000000000000aa", 3, 99});
  const json written = json::parse(text_of(last()));
  EXPECT_EQ(written, json::parse(R"({"summary":"s","hash":"h","lens":"review","extra":[1],
      "daily_log_hash":"00000000000000aa","gateway_msg_count":3,"memory_mtime":99,
      "consecutive_idle_pulses":2})"));
  // The file is indented by two spaces, with sorted keys and no final newline.
  EXPECT_EQ(text_of(last()), written.dump(2));

  reset_idle_counter(dir_.path());
  json reset = written;
  reset["consecutive_idle_pulses"] = 0;
  EXPECT_EQ(json::parse(text_of(last())), reset);

  // JSON that is no object becomes an object; a missing or torn file stays.
  write(last(), "[1,2]");
  reset_idle_counter(dir_.path());
  EXPECT_EQ(text_of(last()), "{\n  \"consecutive_idle_pulses\": 0\n}");
  write(last(), "{torn");
  reset_idle_counter(dir_.path());
  EXPECT_EQ(text_of(last()), "{torn");
  fs::remove(last());
  reset_idle_counter(dir_.path());
  EXPECT_FALSE(fs::exists(last()));
  // Unlike the reset, an idle pulse creates the file when it is missing.
  write_idle_pulse_state(dir_.path(), 1, {"x", 0, 0});
  EXPECT_EQ(read_heartbeat_state(dir_.path())->consecutive_idle_pulses, 1);
}

TEST_F(HeartbeatStateFiles, AcceptedReplyReplacesTheWholeFile) {
  // Neither of these members may survive, in contrast to the idle pulse, which merges into what is
  // there.
  write(last(), R"({"consecutive_idle_pulses":3,"extra":true})");
  write_accepted_state(dir_.path(), {"30406ea523c53def", 4, 1700000000},
                       {"05e0309b56b97066", "All quiet", "2026-01-02T03:04:05Z", 7, "connections",
                        ""});
  EXPECT_EQ(text_of(last()),
            "{\n  \"daily_log_hash\": \"30406ea523c53def\",\n  \"gateway_msg_count\": 4,\n"
            "  \"git_head\": \"\",\n  \"hash\": \"05e0309b56b97066\",\n  \"lens\": \"connections\",\n"
            "  \"memory_mtime\": 1700000000,\n  \"run_count\": 7,\n  \"summary\": \"All quiet\",\n"
            "  \"timestamp\": \"2026-01-02T03:04:05Z\"\n}");
  auto state = read_heartbeat_state(dir_.path());
  ASSERT_TRUE(state);
  // The counter is absent after an accepted reply, not written as 0.
  EXPECT_EQ(state->consecutive_idle_pulses, std::nullopt);
  EXPECT_EQ(state->run_count, 7);
}

TEST(HeartbeatState, WrongTypesReadAsAbsent) {
  auto s = parse_heartbeat_state(
      R"({"daily_log_hash":1,"gateway_msg_count":-1,"memory_mtime":"5","consecutive_idle_pulses":2,"summary":"x"})");
  ASSERT_TRUE(s);
  // Each bad member is dropped on its own, a negative count included, while the good ones beside
  // it are kept.
  EXPECT_EQ(s->daily_log_hash, std::nullopt);
  EXPECT_EQ(s->gateway_msg_count, std::nullopt);
  EXPECT_EQ(s->memory_mtime, std::nullopt);
  EXPECT_EQ(s->consecutive_idle_pulses, 2);
  EXPECT_EQ(s->summary, "x");
  // Valid JSON that is no object still yields a state; only text that does not parse yields
  // nothing.
  EXPECT_TRUE(parse_heartbeat_state("[]"));
  EXPECT_FALSE(parse_heartbeat_state("nope"));
}

TEST(HeartbeatUnchanged, Table) {
  const HeartbeatFingerprint now{"abc", 3, 10};
  HeartbeatState same;
  same.daily_log_hash = "abc";
  same.gateway_msg_count = 3;
  same.memory_mtime = 10;
  EXPECT_TRUE(heartbeat_unchanged(same, now));
  EXPECT_FALSE(heartbeat_unchanged(std::nullopt, now));
  HeartbeatState other = same;
  other.daily_log_hash = "abd";
  EXPECT_FALSE(heartbeat_unchanged(other, now));
  other = same;
  other.gateway_msg_count = 4;
  EXPECT_FALSE(heartbeat_unchanged(other, now));
  other = same;
  // A missing member counts as a change, so an incomplete state never matches.
  other.memory_mtime.reset();
  EXPECT_FALSE(heartbeat_unchanged(other, now));
  EXPECT_FALSE(heartbeat_unchanged(HeartbeatState{}, now));
}

TEST_F(HeartbeatStateFiles, FingerprintReadsTheLogMemoryFileAndGateway) {
  testing::EnvGuard env;
  // The log is named after the user's current day, so the zone is fixed to keep the test
  // independent of the machine's.
  env.set("ORV_TZ", "UTC");
  HeartbeatFingerprint empty = current_fingerprint(dir_.path());
  EXPECT_EQ(empty.daily_log_hash, "30406ea523c53def");
  EXPECT_EQ(empty.gateway_msg_count, 0);
  EXPECT_EQ(empty.memory_mtime, 0);

  const fs::path log = daily_log_path(dir_.path());
  EXPECT_EQ(log.filename().string(), user_time::today_text() + ".md");
  fs::create_directories(log.parent_path());
  write(log, "HEARTBEAT_OK");
  EXPECT_EQ(current_fingerprint(dir_.path()).daily_log_hash, "05e0309b56b97066");
  // These bytes are not valid UTF-8; such a log hashes the same as a missing one.
  write(log, "\xff\xfe not text");
  EXPECT_EQ(current_fingerprint(dir_.path()).daily_log_hash, "30406ea523c53def");

  const fs::path memory = dir_.path() / ".orv" / "workspace" / "MEMORY.md";
  write(memory, "m");
  // The file clock may have its own epoch, so Unix seconds must go through from_sys.
  fs::last_write_time(memory, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  EXPECT_EQ(current_fingerprint(dir_.path()).memory_mtime, 1700000000);
  // Times before 1970 are clamped to 0, the value a missing MEMORY.md also gives.
  EXPECT_EQ(mtime_secs(std::chrono::file_clock::from_sys(
                std::chrono::sys_seconds(std::chrono::seconds(-5)))),
            0);
}

TEST(SummaryLine, Table) {
  struct Case {
    const char* reply;
    std::optional<std::string> line;
  };
  // The result is the first line that is not blank and does not start with "#", "[" or "---". The
  // test is made at column zero and the line is not trimmed, so " # indented heading" is kept with
  // its space; only a trailing "\r" is removed.
  const Case cases[] = {
      {"# Headline\nAll quiet today\n## Summary", "All quiet today"},
      {"  HEARTBEAT_OK\n", "  HEARTBEAT_OK"},
      {"[Heartbeat]\n---\n\n \t\nFirst real line\r\nSecond", "First real line"},
      {"---\n#x\n[y]", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {" # indented heading", " # indented heading"},
      {"-- two dashes", "-- two dashes"},
      {"line\r\n", "line"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_line(c.reply), c.line) << c.reply;
}

TEST(HeadlineTraceable, EveryAnchorMustOccurInThePrompt) {
  const std::string prompt = "Pre-flight: the Gateway timed out 3 times; deploy of \"night build\".";
  EXPECT_TRUE(headline_traceable("The gateway timed out 3 times", prompt));
  EXPECT_TRUE(headline_traceable("nothing to anchor here", prompt));
  EXPECT_TRUE(headline_traceable("Check the \"NIGHT BUILD\"", prompt));
  // Only the number differs from the first case, 4 for 3, so numbers are anchors too.
  EXPECT_FALSE(headline_traceable("The gateway timed out 4 times", prompt));
  EXPECT_FALSE(headline_traceable("Your meeting with Dana moved", prompt));
}

}  // namespace
}  // namespace orv::scheduler
