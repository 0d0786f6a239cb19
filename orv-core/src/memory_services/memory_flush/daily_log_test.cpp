// The daily memory log: its cap setting, paths, bullet forms, comparison
// view, the cap check and the locked rewrite that keeps old bytes as they
// are and never drops a concurrent writer's lines.
#include "memory_flush/daily_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fork_children.h"
#include "support/memory_workspace.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Pins the exact text, paths and refusals of the daily-log functions, with real files in a
// temporary workspace. The pure text helpers run through tables of cases; the file tests put a log
// in place through tmp_ under "ws/", which is the same folder as ws_, then call one function and
// look at the file again. The last test forks its writers, because the lock has to hold between
// processes. The fixture unsets the cap variable first, so a value in the caller's environment
// cannot change a result.
class DailyLogTest : public orv::testing::MemoryWorkspaceTest {
 protected:
  void SetUp() override {
    MemoryWorkspaceTest::SetUp();
    env_.set("ORV_MEMORY_MAX_DAILY_BYTES", nullptr);
  }
};

TEST(MaxDailyBytes, TrimmedDecimalElseTwoMillion) {
  struct Case {
    const char* value;  // nullptr: unset
    std::uint64_t want;
  };
  // White space is trimmed only at the ends, so " 1500 " counts and "15 00" does not. The last
  // case is above 18446744073709551615, the largest 64-bit value, and must give the default
  // instead of wrapping round to some smaller cap.
  const Case cases[] = {
      {nullptr, 2000000},
      {"abc", 2000000},
      {"0", 2000000},
      {"-5", 2000000},
      {"", 2000000},
      {" 1500 ", 1500},
      {"+1500", 1500},
      {"1500", 1500},
      {"1", 1},
      {"+", 2000000},
      {"15 00", 2000000},
      {"1.5", 2000000},
      {"99999999999999999999", 2000000},
  };
  for (const auto& c : cases) {
    orv::testing::ScopedEnv env("ORV_MEMORY_MAX_DAILY_BYTES", c.value);
    EXPECT_EQ(max_daily_bytes(), c.want) << (c.value ? c.value : "unset");
  }
}

TEST_F(DailyLogTest, PathsOfADay) {
  EXPECT_EQ(daily_log_rel_path("2026-03-07"), "memory/2026-03-07.md");
  EXPECT_EQ(memory_dir(), ws_ / "memory");
  EXPECT_EQ(daily_log_path("2026-03-07"), ws_ / "memory" / "2026-03-07.md");
  EXPECT_EQ(daily_log_lock_path(ws_ / "memory" / "2026-03-07.md"),
            ws_ / "memory" / ".daily_log.lock");
}

TEST(DailyBulletLine, FourFormsByScopeAndProject) {
  struct Case {
    std::optional<std::string> scope, project;
    const char* want;
  };
  // An empty string must give the same line as no value at all, on either side, so a caller can
  // pass an empty field through without leaving "scope:" or "project:" with nothing after it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "- [DECISION] use SQLite"},
      {"", "", "- [DECISION] use SQLite"},
      {std::nullopt, "p", "- project:p | [DECISION] use SQLite"},
      {"capture:ide:cursor", std::nullopt, "- scope:capture:ide:cursor | [DECISION] use SQLite"},
      {"capture:ide:cursor", "", "- scope:capture:ide:cursor | [DECISION] use SQLite"},
      {"capture:ide:cursor", "p", "- scope:capture:ide:cursor project:p | [DECISION] use SQLite"},
  };
  for (const auto& c : cases) {
    // Takes the optional by reference because the view points into the case's own string; a copy
    // would be gone before daily_bullet_line reads it.
    const auto opt = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(daily_bullet_line("[DECISION] use SQLite", opt(c.scope), opt(c.project)), c.want);
  }
}

TEST(DailyLogExistingLines, TrimmedLinesWithoutLeadingDashes) {
  struct Case {
    const char* text;
    Lines want;
  };
  // In the long case the "\r" goes with the trimming, "---" is left with nothing and drops out,
  // and the indented line loses its blanks. Only leading dashes are stripped, so "- a - b" keeps
  // its inner one. In the last case one bad byte costs the whole text its lines, the readable "-
  // fine" included.
  const Case cases[] = {
      {"-- done thing", {"done thing"}},
      {"   \t  ", {}},
      {"## Run log", {"## Run log"}},
      {"- scope:s project:p | [FACT] a\r\n  -   b  \n\n---\n  indented\n",
       {"scope:s project:p | [FACT] a", "b", "indented"}},
      {"- a - b", {"a - b"}},
      {"", {}},
      {"- caf\xe9\n- fine\n", {}},  // not UTF-8: no lines
  };
  for (const auto& c : cases) EXPECT_EQ(daily_log_existing_lines(c.text), c.want) << c.text;
}

TEST_F(DailyLogTest, CapAllowsExactlyTheLimitAndRefusesOneByteMore) {
  env_.set("ORV_MEMORY_MAX_DAILY_BYTES", "100");
  const fs::path log = ws_ / "memory" / "2026-03-07.md";
  EXPECT_FALSE(check_daily_cap(log)) << "missing file: no limit";
  // The file holds exactly the cap of 100 bytes, which still passes; the next write makes it 101
  // and must be refused.
  tmp_.write("ws/memory/2026-03-07.md", std::string(100, 'a'));
  EXPECT_FALSE(check_daily_cap(log));
  tmp_.write("ws/memory/2026-03-07.md", std::string(101, 'a'));
  const auto refusal = check_daily_cap(log);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->size, 101u);
  EXPECT_EQ(refusal->cap, 100u);
  EXPECT_EQ(refusal->message(log),
            "[mem flush] ABORT: memory file " + log.string() +
                " is 101B (max 100B) — possible runaway, refusing to append");
}

TEST_F(DailyLogTest, WriteLeavesOneLineBreakBetweenOldTextAndNewLines) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  // With "- x\n\n\n  \n" the trailing white space goes, leaving "- x"; then come one "\n", the two
  // bullets and the final "\n". Blanks at the start of the file are not touched, and a trailing
  // 0xff byte is not taken for white space.
  const Case cases[] = {
      {"new file", std::nullopt, "- a\n- b\n"},
      {"empty file", "", "- a\n- b\n"},
      {"no final line break", "# day", "# day\n- a\n- b\n"},
      {"several blank lines", "- x\n\n\n  \n", "- x\n- a\n- b\n"},
      {"leading blanks kept", "\n  - x\n", "\n  - x\n- a\n- b\n"},
      // Bytes that are not UTF-8 are carried over exactly.
      {"not UTF-8", "- caf\xe9\n\xff\xfe mixed\n\n", "- caf\xe9\n\xff\xfe mixed\n- a\n- b\n"},
      {"not UTF-8 at the end", "- x\xff", "- x\xff\n- a\n- b\n"},
  };
  const fs::path log = ws_ / "memory" / "2026-03-07.md";
  const Lines lines = {"- a", "- b"};
  for (const auto& c : cases) {
    // Removing the whole folder keeps one case's log out of the next and makes the "new file" case
    // start without even a folder.
    fs::remove_all(ws_ / "memory");
    if (c.before) tmp_.write("ws/memory/2026-03-07.md", *c.before);
    const auto written = append_daily_log_lines(log, lines);
    ASSERT_TRUE(written) << c.name << ": " << written.error().chain();
    EXPECT_EQ(orv::testing::read_file(log), c.after) << c.name;
  }
}

TEST_F(DailyLogTest, WriteCreatesTheFolderAndFailsWithoutReplacingAnUnreadableLog) {
  // None of the folders below the temporary one exist yet, so the append has to create several
  // levels.
  const fs::path log = tmp_.path() / "deep" / "ws" / "memory" / "2026-03-07.md";
  ASSERT_TRUE(append_daily_log_lines(log, Lines{"- a"}));
  EXPECT_EQ(orv::testing::read_file(log), "- a\n");

  // A log that cannot be read is an error, and stays as it is.
  const fs::path odd = ws_ / "memory" / "2026-03-08.md";
  // A folder in the log's place makes the read fail whatever rights the test runs with; the
  // subfolder inside shows afterwards that nothing was replaced.
  fs::create_directories(odd / "inside");
  const auto written = append_daily_log_lines(odd, Lines{"- a"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "read " + odd.string());
  EXPECT_TRUE(fs::is_directory(odd / "inside"));

  // No lines: nothing written, not even a file.
  const fs::path none = ws_ / "memory" / "2026-03-09.md";
  ASSERT_TRUE(append_daily_log_lines(none, Lines{}));
  EXPECT_FALSE(fs::exists(none));
}

// Writers in several processes append to one log at once: every line of
// every writer is there exactly once, whole.
TEST_F(DailyLogTest, ConcurrentWritersNeverDropEachOthersLines) {
  const fs::path log = ws_ / "memory" / "2026-03-07.md";
  // The old line is not UTF-8, so it also has to come through all 240 rewrites (6 writers with 40
  // appends each) byte for byte.
  tmp_.write("ws/memory/2026-03-07.md", "# old \xe9 bytes\n");
  constexpr int kWriters = 6;
  constexpr int kEach = 40;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pids.push_back(orv::testing::fork_child([&log, w] {
      for (int i = 0; i < kEach; ++i) {
        const Lines lines = {"- w" + std::to_string(w) + " line " + std::to_string(i) + " first",
                             "- w" + std::to_string(w) + " line " + std::to_string(i) + " second"};
        // A child leaves through _exit so that it does not run the exit handlers it inherited from
        // the test process; status 1 marks a failed append.
        if (!append_daily_log_lines(log, lines)) ::_exit(1);
      }
    }));
  }
  ASSERT_NO_FATAL_FAILURE(orv::testing::wait_all(pids));
  const std::string text = orv::testing::read_file(log);
  ASSERT_TRUE(text.starts_with("# old \xe9 bytes\n"));
  // A multiset keeps repeats, so a line written twice fails the comparison just as a lost one
  // does. Order is not compared, as the writers may interleave in any way.
  std::multiset<std::string> got;
  std::string_view rest =
      std::string_view(text).substr(std::string_view("# old \xe9 bytes\n").size());
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // Each line has to end in "\n", the last one too; a missing one would mean a cut-off write.
    ASSERT_NE(nl, std::string_view::npos);
    got.emplace(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  std::multiset<std::string> want;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i)
      for (const char* part : {" first", " second"})
        want.insert("- w" + std::to_string(w) + " line " + std::to_string(i) + part);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv::memory_flush
