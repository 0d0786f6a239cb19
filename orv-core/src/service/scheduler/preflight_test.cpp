// The heartbeat pre-flight gathered from fixture projects: a real core
// database, memory.db and gateway.db, plan and feedback files, check
// scripts run by bash, python3 and node, and stand-in `pgrep` and `ps` on
// the search path (plus one run against the real procps).
#include "scheduler/preflight.h"

#include <fmt/chrono.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "db/database.h"
#include "heartbeat/attention_gather.h"
#include "memory_render/profile_store.h"
#include "support/core_db.h"
#include "support/gateway_fixture.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;
using orv::testing::EnvGuard;
using orv::testing::exec;

// The whole memory part of the block when the project has no memory.db; two tests expect it word
// for word.
constexpr std::string_view kMemoryWarning =
    "### Memory\n- ⚠ memory.db locked or unavailable — continuing without memory context";

// Now as the reflection stamps a profile (RFC 3339 UTC).
std::string fresh_stamp() {
  // Whole seconds, so that %S prints two digits and no fraction.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", now);
}

void make_executable(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The project root is the core fixture's folder. `pgrep` and `ps` stand-ins
// go first on PATH: two orv-core processes, one started as
// "/usr/local/bin/orv-core daemon start" and one as a bare "orv-core".
class PreflightTest : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Settings left in the developer's shell would change the block, so they are unset here and
    // each test sets the ones it needs.
    for (const char* name :
         {"DEBUG", "ORV_HEARTBEAT_SCRIPTS_ENABLED", "ORV_HEARTBEAT_MEMORY_CHARS",
          "ORV_MEMORY_STALE_STATUS_DAYS", "ORV_MEMORY_RENDER_BUDGET", "ORV_MEMORY_RENDER_BULLETS"})
      env_.set(name, nullptr);
    env_.set("ORV_MAX_PROCESSES", "1000");
    const char* path = std::getenv("PATH");
    system_path_ = path ? path : "/usr/bin:/bin";
    // The `ps` body takes the pid from its second argument: 4242 gets the full command line, any
    // other pid the bare name.
    stand_in_processes("printf '4242\\n4343\\n'",
                       "case \"$2\" in 4242) echo '/usr/local/bin/orv-core daemon start';; "
                       "*) echo 'orv-core';; esac");
  }

  void stand_in_processes(std::string_view pgrep_body, std::string_view ps_body) {
    make_executable(bin_.write("pgrep", "#!/bin/sh\n" + std::string(pgrep_body) + "\n"));
    make_executable(bin_.write("ps", "#!/bin/sh\n" + std::string(ps_body) + "\n"));
    const std::string joined = bin_.path().string() + ":" + system_path_;
    env_.set("PATH", joined.c_str());
  }

  const fs::path& root() const { return dir_.path(); }
  // Nothing in the fixture creates this file; it is only a path to hand to the pre-flight.
  fs::path exe() const { return root() / "no-such-orv-core"; }
  std::string preflight() { return heartbeat_preflight(*db_, root(), exe()); }

  fs::path write(const fs::path& rel, std::string_view text) { return dir_.write(rel, text); }
  // Relative to the project root, as `write` wants it. Code that removes the file has to put
  // root() in front.
  fs::path daily_log() const {
    return fs::path(".orv/workspace/memory") / (user_time::today_text() + ".md");
  }
  fs::path script(const std::string& name, std::string_view body) {
    return write(fs::path(".orv/workspace/heartbeat-scripts") / name, body);
  }

  // An empty profile leaves memory.db with its profile table but no stored profile, a state the
  // onboarding test tells apart from having no file. A second call works on the file already
  // there, so a test can add the profile later.
  void make_memory(std::string_view profile) {
    auto memory = db::Database::new_memory((root() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    ASSERT_TRUE(memory::reflection::ensure_profile_table(**memory));
    if (!profile.empty()) {
      ASSERT_TRUE(memory::reflection::store_profile(**memory, profile, fresh_stamp(), 3, 5));
    }
  }

  EnvGuard env_;
  orv::testing::TempDir bin_;
  std::string system_path_;
};

TEST_F(PreflightTest, FreshProjectGivesTheMemoryWarningAndTheProcessCount) {
  // pgrep exits with 1 when nothing matches. The block must show that as a count of 0, not as an
  // error.
  stand_in_processes("exit 1", "exit 1");
  // Sections without data leave no trace, not even a heading; only the memory warning and the
  // process count remain.
  EXPECT_EQ(preflight(), "## Pre-Flight Data (live queries — not cached)\n\n" +
                             std::string(kMemoryWarning) +
                             "\n\n### Running Processes\n- orv-core binaries: 0\n");
}

TEST_F(PreflightTest, FullFixtureBlockMatchesByteForByte) {
  // Needed for the "Custom Checks" part; without it the scripts written below would not run.
  env_.set("ORV_HEARTBEAT_SCRIPTS_ENABLED", "1");
  // Only two of the four rows may show: "ran fine" has neither word and "disk error" is in another
  // category. The later one comes first, and the line break inside its message is kept.
  exec(*db_,
       "INSERT INTO work_logs (timestamp, message, category) VALUES "
       "('2025-01-01 10:00:00', 'notify failed: 503', 'scheduler'), "
       "('2025-01-02 10:00:00', 'webhook error\nretry later', 'scheduler'), "
       "('2025-01-03 10:00:00', 'ran fine', 'scheduler'), "
       "('2025-01-04 10:00:00', 'disk error', 'general')");
  // 150 minutes is two and a half hours, which the block gives in whole hours as "2h ago".
  exec(*db_,
       "INSERT INTO automations (id, name, trigger_json) VALUES (1, 'inbox watch', '{}'); "
       "INSERT INTO automation_runs (automation_id, started_at, events_matched, success) VALUES "
       "(1, datetime('now', '-150 minutes'), 3, 1)");

  write(daily_log(), "Shipped the parser.\n");

  const fs::path gateway = orv::testing::gateway_db_under(root());
  orv::testing::create_gateway_db(gateway);
  // The counts take in the heartbeat rows (2 conversations, 4 messages), while the recent list
  // shows only the two messages of "a", the newer first and with its line break turned into a
  // space. The user's "ping" comes after the heartbeat reply, so open tasks must be looked up by
  // role. Of that reply's list, "- [x] Paid rent" is done and left out, "- []" counts as open, and
  // the indent before "Call Bob" goes.
  orv::testing::gateway_exec(
      gateway,
      "INSERT INTO gateway_conversations (id) VALUES ('a'), ('orv-heartbeat');"
      "INSERT INTO gateway_messages (conversation_id, role, content) VALUES "
      "('a', 'user', 'hi\nthere'),"
      "('orv-heartbeat', 'assistant', '## Headline\n  - [ ] Call Bob\n- [x] Paid rent\n"
      "- [] Book flights\nDone.'),"
      "('a', 'assistant', 'Hello!'),"
      "('orv-heartbeat', 'user', 'ping')");

  ASSERT_NO_FATAL_FAILURE(
      make_memory("Runs a two-person design studio.\nMy North Star: ship it\nI’m building X\n"
                  "I'm building a calmer inbox\n"));

  // The file's first three lines are joined with " | ", so "Celebrate" is dropped. The next three
  // files must add nothing: the suffix has to be ".md" in lower case, and the plan needs a DO
  // folder.
  write("PLANS/alpha/DO/ship.md", "Cut the release\nTag it\nAnnounce\nCelebrate\n");
  write("PLANS/alpha/DO/notes.txt", "not a plan\n");
  write("PLANS/alpha/DO/UPPER.MD", "not lower case\n");
  write("PLANS/beta/README.md", "no DO folder\n");

  // Hash, time and summary are shown; run_count is not.
  write(
      ".orv/workspace/heartbeat_last.json",
      R"({"hash": "00ff00ff00ff00ff", "timestamp": "2025-03-04T10:00:00Z", "summary": "Quiet day", "run_count": 4})");
  // Only the last five of the seven entries count, so the first "up" and the "up" after it fall
  // out. Anything but "up" shows as a thumbs down, "x" included, which gives 2 useful and 3 not.
  // The date is the first ten bytes of the timestamp: "2025-03" is shorter and stays whole, a
  // missing one leaves the brackets empty.
  write(".orv/workspace/heartbeat_feedback.json",
        R"([{"reaction": "up", "timestamp": "2025-03-01T10:00:00Z"},
            {"reaction": "up", "timestamp": "2025-03-02T10:00:00Z"},
            {"reaction": "down", "timestamp": "2025-03-03T10:00:00Z"},
            {"reaction": "up", "timestamp": "2025-03-04T10:00:00Z"},
            {"reaction": "x", "timestamp": "2025-03-05T10:00:00Z"},
            {"reaction": "up", "timestamp": "2025-03"},
            {"reaction": "down"}])");

  // Printing the working folder's name shows that checks run in the project root; the blanks
  // around the output are trimmed. In the scripts below, what b.py sends to stderr is not shown,
  // d.sh is left out because it exits with 1, and e.txt has no script suffix.
  script("a.sh", "echo \"  disk at 71% in $(basename \"$PWD\")  \"\n");
  script("b.py", "import sys\nprint('inbox: 3 unread')\nprint('noise', file=sys.stderr)\n");
  script("c.js", "console.log('build green')\n");
  script("d.sh", "echo 'never shown'\nexit 1\n");
  script("e.txt", "echo 'not a script'\n");

  std::string got = preflight();
  // The memory rendering stamps the minute it was made.
  got = std::regex_replace(got, std::regex("memory_render at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"),
                           "memory_render at {stamp}");
  // The temporary root has a new name on each run, so the line expected from a.sh is built from
  // it.
  const std::string folder = root().filename().string();
  // Three line breaks follow the daily log: one is the log's own, kept as written, and two
  // separate the sections.
  const std::string expected =
      "## Pre-Flight Data (live queries — not cached)\n\n"
      "### Today's Daily Log (" +
      user_time::today_text() +
      ")\nShipped the parser.\n\n\n"
      "### Recent Conversations (latest 5 messages, excluding heartbeat)\n"
      "[a] assistant: Hello!\n"
      "[a] user: hi there\n\n"
      "### Who you are helping\n"
      "Runs a two-person design studio.\nMy North Star: ship it\nI’m building X\n"
      "I'm building a calmer inbox\n\n"
      "### What they are aiming at\n"
      "My North Star: ship it\nI'm building a calmer inbox\n\n"
      "### Durable memory\n"
      "# MEMORY.md — rendered from memory.db\n"
      "<!-- rendered by orv-core memory_render at {stamp} · scope: global · this is a SNAPSHOT: "
      "edits here are overwritten on the next render — pin a memory instead (`orv-core mem pin`) "
      "-->\n"
      "_Pinned facts first, then what's new this week, then this project's memories, then global "
      "— ranked by importance, tag, recency._\n\n"
      "## Identity (profile)\n"
      "- Runs a two-person design studio.\n"
      "- My North Star: ship it\n"
      "- I’m building X\n"
      "- I'm building a calmer inbox\n\n"
      "### What orv did for you\n"
      "- inbox watch found 3 new items 2h ago\n\n"
      "### Active Plans (PLANS/*/DO/)\n"
      "- **ship**: Cut the release | Tag it | Announce\n\n"
      "### Last Heartbeat Fingerprint\n"
      "- Hash: 00ff00ff00ff00ff\n"
      "- When: 2025-03-04T10:00:00Z\n"
      "- Summary: Quiet day\n\n"
      "*Compare against your findings. If nothing material changed, respond with HEARTBEAT_OK.*\n\n"
      "### User Feedback on Recent Briefings (last 5)\n"
      "👎 (2025-03-03)  👍 (2025-03-04)  👎 (2025-03-05)  👍 (2025-03)  👎 ()\n\n"
      "*2 useful, 3 not useful. If mostly 👎, reconsider your approach — try a different lens, be "
      "more specific, or surface something the user clearly cares about.*\n\n"
      "### Open Tasks (carry-forward from last heartbeat)\n"
      "- [ ] Call Bob\n"
      "- [] Book flights\n\n"
      "*Review these. Mark done with `- [x]`, drop stale ones, add new items.*\n\n"
      "### Custom Checks\n"
      "**a.sh**: disk at 71% in " +
      folder +
      "\n"
      "**b.py**: inbox: 3 unread\n"
      "**c.js**: build green\n\n"
      "### Recent Scheduler Failures\n"
      "- webhook error\nretry later\n"
      "- notify failed: 503\n\n"
      "### Running Processes\n"
      "- orv-core binaries: 2\n"
      "  - daemon (pid 4242)\n"
      "  - unknown (pid 4343)\n\n"
      "### Gateway\n"
      "- Conversations: 2\n"
      "- Messages: 4";
  EXPECT_EQ(got, expected);
}

TEST_F(PreflightTest, DailyLogIsShownWholeUpTo1500BytesAndCutAtACharacter) {
  const std::string date = user_time::today_text();
  const std::string head = "### Today's Daily Log (" + date + ")\n";
  const std::string ascii1500(1500, 'a');
  // "€" is three bytes: starting at byte 1499 it would end past byte 1500.
  const std::string split_euro = std::string(1498, 'b') + "€" + "tail";
  // Exactly 1500 bytes are shown without a mark; one more byte brings the cut and
  // "...(truncated)". A log of blanks only, or one that is not valid UTF-8, gives no section, yet
  // blanks around real text are kept.
  const struct {
    std::string text;
    std::string shown;  // empty: no section
  } cases[] = {
      {ascii1500, ascii1500},
      {ascii1500 + "z", ascii1500 + "...(truncated)"},
      {split_euro, std::string(1498, 'b') + "...(truncated)"},
      {"  \n\n\t\n", ""},
      {"\n  kept as written  \n", "\n  kept as written  \n"},
      {"bad \xff byte", ""},
  };
  // Each round overwrites the same file, so the text's size in the message tells which case
  // failed.
  for (const auto& c : cases) {
    write(daily_log(), c.text);
    EXPECT_EQ(daily_log_section(root()), c.shown.empty() ? "" : head + c.shown) << c.text.size();
  }
  fs::remove(root() / daily_log());
  EXPECT_EQ(daily_log_section(root()), "");
}

TEST_F(PreflightTest, FingerprintAndFeedbackFileForms) {
  const fs::path last = ".orv/workspace/heartbeat_last.json";
  const fs::path feedback = ".orv/workspace/heartbeat_feedback.json";
  EXPECT_EQ(fingerprint_section(root()), "") << "no file";
  // Valid JSON that is not an object still gives the section, with "none" and empty fields. Only a
  // missing file or broken JSON leaves it out.
  write(last, "7");
  EXPECT_EQ(fingerprint_section(root()),
            "### Last Heartbeat Fingerprint\n- Hash: none\n- When: \n- Summary: \n\n*Compare "
            "against your findings. If nothing material changed, respond with HEARTBEAT_OK.*");
  // A hash that is not a string reads as "none", and the other fields are still used.
  write(last, R"({"hash": 12, "summary": "kept"})");
  EXPECT_NE(fingerprint_section(root()).find("- Hash: none\n- When: \n- Summary: kept\n"),
            std::string::npos);
  write(last, "{not json");
  EXPECT_EQ(fingerprint_section(root()), "");

  EXPECT_EQ(feedback_section(root()), "") << "no file";
  // An empty list, JSON that is no list, and broken JSON all give no section.
  for (const char* text : {"[]", "{}", "\"up\"", "[oops"}) {
    write(feedback, text);
    EXPECT_EQ(feedback_section(root()), "") << text;
  }
  // A cut never splits a character: "é" takes bytes 10 and 11.
  write(feedback, R"([{"reaction": "up", "timestamp": "2025-03-0é"}, 5])");
  // The date keeps 9 bytes, since the tenth is only the first half of "é". The bare 5 is no
  // object, yet it still counts as an entry: not useful and without a date.
  EXPECT_EQ(feedback_section(root()),
            "### User Feedback on Recent Briefings (last 2)\n👍 (2025-03-0)  👎 ()\n\n*1 useful, 1 "
            "not useful. If mostly 👎, reconsider your approach — try a different lens, be more "
            "specific, or surface something the user clearly cares about.*");
}

TEST_F(PreflightTest, ChecksRunOnlyAtOneAndTakeTheFirstFiveByName) {
  // Written out of order on purpose, so the sorted result cannot come from the order of creation.
  // With a.py, c.js and f.py there are six check scripts, and z.sh is the sixth by name and left
  // out.
  for (const char* name : {"z.sh", "d.sh", "e.sh"})
    script(name, "echo " + std::string(name) + "\n");
  // A check that succeeds without output still gets its line, with nothing after the colon.
  script("a.py", "pass\n");
  // Not a script by its suffix, so it must not use up one of the five places either.
  script("b.txt", "echo b\n");
  // 300 characters of two bytes make 600 bytes, which are cut to 500.
  script("c.js", "process.stdout.write('é'.repeat(300))\n");
  script("f.py", "print('f')\n");
  script("G.SH", "echo upper\n");
  // Only the exact text "1" turns the checks on; even a blank in front of it leaves them off.
  for (const char* value : {"true", "yes", " 1", ""}) {
    env_.set("ORV_HEARTBEAT_SCRIPTS_ENABLED", value);
    EXPECT_EQ(custom_checks_section(root()), "") << value;
  }
  env_.set("ORV_HEARTBEAT_SCRIPTS_ENABLED", "1");
  // 500 bytes of two-byte characters: 250 of them.
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "é";
  // "G.SH" is no check script; by byte order "a.py" < ... < "f.py" < "z.sh".
  EXPECT_EQ(custom_checks_section(root()), "### Custom Checks\n**a.py**: \n**c.js**: " + accents +
                                               "\n**d.sh**: d.sh\n**e.sh**: e.sh\n**f.py**: f");
}

TEST_F(PreflightTest, HangingCheckScriptIsEndedAtTenSecondsAndSkipped) {
  env_.set("ORV_HEARTBEAT_SCRIPTS_ENABLED", "1");
  const fs::path pid_file = root() / "hang.pid";
  // The shell starts a background child, notes its pid and waits. Ending the shell alone would
  // leave that sleep running, which the last check of this test would notice.
  script("a.sh", "sleep 60 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  script("b.sh", "echo after\n");
  const auto start = std::chrono::steady_clock::now();
  const std::string section = custom_checks_section(root());
  const auto took = std::chrono::steady_clock::now() - start;
  // The hanging script gets no line, and the one after it still runs.
  EXPECT_EQ(section, "### Custom Checks\n**b.sh**: after");
  // The lower bound shows the script got its full ten seconds. The upper one leaves four for
  // start-up and b.sh, far below the 60 seconds of the sleep.
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(14));
  // The script's own child went with its process group.
  const pid_t sleeper = std::stoi(orv::testing::read_file(pid_file));
  EXPECT_TRUE(
      orv::testing::gone_within(static_cast<std::uint32_t>(sleeper), std::chrono::seconds(3)));
}

TEST_F(PreflightTest, OnboardingNeedsNoLogAndNoProfile) {
  EXPECT_TRUE(is_onboarding(root())) << "no memory.db, no log";
  write(daily_log(), " \n");
  EXPECT_TRUE(is_onboarding(root())) << "a blank log is no log";
  write(daily_log(), "did things\n");
  EXPECT_FALSE(is_onboarding(root())) << "a log ends onboarding";
  // With the log gone again, the checks below depend on memory.db alone.
  fs::remove(root() / daily_log());

  ASSERT_NO_FATAL_FAILURE(make_memory(""));
  EXPECT_TRUE(is_onboarding(root())) << "memory.db without a profile";
  ASSERT_NO_FATAL_FAILURE(make_memory("Nurse in Oslo"));
  EXPECT_FALSE(is_onboarding(root())) << "a profile";

  // A memory.db that cannot be read does not count as a new user: only a file that is absent, or
  // one that reads well and holds no profile, allows onboarding.
  write("memory.db", "this is no database file, just some bytes that are long enough......");
  EXPECT_FALSE(is_onboarding(root())) << "an unreadable memory.db";
  fs::remove(root() / "memory.db");
  {
    // The block ends the connection's life before the file is renamed to memory.db.
    auto plain = sqlite::Connection::open((root() / "plain.db").string(),
                                          sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->execute_batch("CREATE TABLE t (x)"));
  }
  fs::rename(root() / "plain.db", root() / "memory.db");
  // A sound database without the expected table is treated like an unreadable one, not like a
  // missing one.
  EXPECT_FALSE(is_onboarding(root())) << "no memory_chunks table";
}

TEST_F(PreflightTest, WithoutMemoryDbTheMemorySectionsGiveWayToTheWarning) {
  const fs::path gateway = orv::testing::gateway_db_under(root());
  orv::testing::create_gateway_db(gateway);
  stand_in_processes("exit 1", "exit 1");
  // An empty gateway still shows its two zero counts, but no "Recent Conversations". A process
  // count of 0 ends with a line break of its own, so three stand before "### Gateway" where the
  // full fixture has two.
  EXPECT_EQ(preflight(), "## Pre-Flight Data (live queries — not cached)\n\n" +
                             std::string(kMemoryWarning) +
                             "\n\n### Running Processes\n- orv-core binaries: 0\n\n\n"
                             "### Gateway\n- Conversations: 0\n- Messages: 0");
}

TEST_F(PreflightTest, MemoryCharsBudgetHoldsTheDurableMemorySection) {
  ASSERT_NO_FATAL_FAILURE(make_memory(""));
  {
    auto memory = db::Database::new_memory((root() / "memory.db").string());
    ASSERT_TRUE(memory);
    // Sixty facts of some 68 bytes come to about 4,000 bytes, well over the budget, so the section
    // has to be cut.
    for (int i = 0; i < 60; ++i)
      exec(**memory,
           "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
           "VALUES ('c" +
               std::to_string(i) + "', 'MEMORY.md', 1, 1, 'Fact number " + std::to_string(i) +
               " about the studio and its long running client projects', 'h" + std::to_string(i) +
               "', 'm')");
  }
  env_.set("ORV_HEARTBEAT_MEMORY_CHARS", "100");  // clamped up to 500
  const std::string got = preflight();
  const auto start = got.find("### Durable memory\n");
  ASSERT_NE(start, std::string::npos) << got;
  // The next heading ends the section. If there were none, find would give npos and substr would
  // run to the end of the text.
  const auto end = got.find("\n\n### ", start);
  // 19 is the length of the heading "### Durable memory" with its line break, so the budget is
  // checked on the body alone.
  const std::string body = got.substr(start + 19, end - start - 19);
  EXPECT_LE(body.size(), 500u);
  // The lower bound makes sure the budget is really used for facts; an almost empty section would
  // pass the upper bound too.
  EXPECT_GT(body.size(), 300u) << body;
}

TEST(PreflightSettings, MemoryCharsReading) {
  EnvGuard env;
  // Numbers are held to 500 to 12000, so 499 gives 500 and 12001 gives 12000. Text that does not
  // read as a number gives the default of 3000 instead: a leading blank, "8e2", an empty value, a
  // minus sign, or a number too large to hold. So "-800" gives 3000, not 500.
  const struct {
    const char* value;
    std::size_t chars;
  } cases[] = {
      {nullptr, 3000},  {"100", 500},
      {"50000", 12000}, {" 800", 3000},
      {"800", 800},     {"+800", 800},
      {"499", 500},     {"500", 500},
      {"12000", 12000}, {"12001", 12000},
      {"-800", 3000},   {"8e2", 3000},
      {"", 3000},       {"99999999999999999999999", 3000},
  };
  for (const auto& c : cases) {
    env.set("ORV_HEARTBEAT_MEMORY_CHARS", c.value);
    // A null pointer must not be streamed as text, so the unset case gets a word of its own.
    EXPECT_EQ(heartbeat_memory_chars(), c.chars) << (c.value ? c.value : "unset");
  }
}

TEST(PreflightSettings, StaleStatusDaysReading) {
  EnvGuard env;
  // Unlike the memory budget, this value has no lower limit at 0: "-3" is taken as it stands. Text
  // that is no number gives 14.
  const struct {
    const char* value;
    std::int64_t days;
  } cases[] = {{nullptr, 14},    {"-3", -3}, {"+5", 5}, {"30", 30},
               {"fourteen", 14}, {" 3", 14}, {"", 14}};
  for (const auto& c : cases) {
    env.set("ORV_MEMORY_STALE_STATUS_DAYS", c.value);
    EXPECT_EQ(heartbeat::attention::stale_status_days(), c.days) << (c.value ? c.value : "unset");
  }
}

TEST(PreflightProcesses, RoleIsTheWordAfterTheProgram) {
  // The program need not be the first word: in "node /srv/my-orv-core worker run" it is the
  // second, and the role is "worker". Its name has to end in "orv-core", so "orv-core-x" does not
  // count. Blanks and tabs both separate words, and with nothing after the program the role is
  // "unknown".
  const struct {
    const char* args;
    const char* role;
  } cases[] = {
      {"/usr/local/bin/orv-core daemon start", "daemon"},
      {"orv-core worker", "worker"},
      {"orv-core", "unknown"},
      {"/opt/orv-core", "unknown"},
      {"", "unknown"},
      {"node /srv/my-orv-core worker run", "worker"},
      {"/bin/sh -c orv-core-x daemon", "unknown"},
      {"  ./orv-core\tmcp  ", "mcp"},
  };
  for (const auto& c : cases) EXPECT_EQ(process_role(c.args), c.role) << c.args;
}

// A real process named orv-core, found by the system's pgrep and ps.
TEST_F(PreflightTest, RealProcpsFindsAProcessNamedOrvCore) {
  env_.set("PATH", system_path_.c_str());
  const fs::path copy = root() / "orv-core";
  // The kernel names a process after the file it runs, so a copy of sleep called orv-core is
  // enough to be found.
  fs::copy_file("/bin/sleep", copy);
  make_executable(copy);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child does nothing but exec. If that fails, _exit ends it at once, without running the
  // rest of the tests or the exit handlers in a second process.
  if (pid == 0) {
    ::execl(copy.c_str(), "orv-core", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Give exec a moment so the name is the new program's.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Taken while the child is alive. The child is killed and reaped before the checks, so a failed
  // check leaves no process behind.
  const std::string got = preflight();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The count itself is left open, because the machine may be running other orv-core processes.
  EXPECT_NE(got.find("### Running Processes\n- orv-core binaries: "), std::string::npos) << got;
  // The role is the word after the program, here the argument of sleep: 30.
  EXPECT_NE(got.find("  - 30 (pid " + std::to_string(pid) + ")"), std::string::npos) << got;
}

}  // namespace
}  // namespace orv::scheduler
