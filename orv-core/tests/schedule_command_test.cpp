// End-to-end `schedule`: the task table, adding and removing, the consent
// marker for autonomous tasks, and the audit of clock-face tasks, through
// the built orv-core in a fresh project with seeding off.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Each test has its own project directory, and each run() starts the built program as a separate
// process in it. State therefore passes from one command to the next only through the files there,
// and sql() works on the same core file to plant or change rows directly.
class ScheduleCommand : public ::testing::Test {
 protected:
  // The caller's entries go after the defaults, so a test can replace a default by naming it
  // again. The audit test passes ORV_TZ with no value this way and then expects the host zone.
  RunResult run(const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    RunOptions o = in_project(dir_.path());
    // The tests count on a table that starts empty and on the first added task getting id 1, so no
    // seeded job may take a row.
    o.env.push_back({"ORV_CONTRADICTION_SCAN_SCHEDULE", "off"});
    o.env.push_back({"ORV_TZ", "Europe/London"});
    for (auto& e : env) o.env.push_back(std::move(e));
    std::vector<std::string> full{"schedule"};
    full.insert(full.end(), args.begin(), args.end());
    return run_orv(full, o);
  }
  // The connection lasts for this call only. The core file has to exist with its tables by then,
  // so tests run a command before they call this.
  void sql(std::string_view text) {
    auto db = open_core(dir_.path() / "orv-core.db");
    exec(*db, text);
  }
  TempDir dir_;
};

// The steps build on each other: the ids in the messages and the final count hold only if the
// failing commands in between leave no row.
TEST_F(ScheduleCommand, ListAddAndRemove) {
  RunResult empty = run({"list"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "No scheduled tasks.\n");

  RunResult added = run({"add", "nightly", "every 5m", "qo 'x'"});
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, "Added task nightly (id=1)\n");
  // A name can be taken only once. The second add fails with nothing on stdout, and the table
  // check below shows a single nightly row.
  RunResult again = run({"add", "nightly", "every 5m", "qo 'x'"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: Query returned no rows\n");

  // Cron minutes run from 0 to 59, so 61 is refused when the task is added. Only the start of the
  // message is compared, which leaves the parser's own detail free to change.
  RunResult bad = run({"add", "broken", "61 * * * *", "x"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: invalid cron: 61 * * * *")) << bad.err;

  // Id 2 follows directly on id 1, so neither the duplicate nor the invalid cron used up an id.
  RunResult once = run({"add", "later", "in 2h", "select 1", "--one-shot"});
  EXPECT_EQ(once.out, "Added task later (id=2)\n") << once.err;
  {
    auto db = open_core(dir_.path() / "orv-core.db");
    // The leading word of the schedule is split off into its own column: "every 5m" is stored as
    // 5m with type every, "in 2h" as 2h with type in. The ifnull is needed because in SQLite
    // joining a NULL with || makes the whole text NULL.
    EXPECT_EQ(texts(*db, "SELECT name || '|' || schedule || '|' || schedule_type || '|' || "
                         "payload_type || '|' || one_shot || '|' || ifnull(timezone, 'NULL') FROM "
                         "scheduled_tasks ORDER BY id"),
              (std::vector<std::string>{"nightly|5m|every|query|0|NULL",
                                        "later|2h|in|query|1|NULL"}));
  }

  // Removing an id that does not exist succeeds with the same message as a real removal, so the
  // output cannot tell the two apart. The count at the end shows what really went.
  RunResult gone = run({"remove", "999"});
  EXPECT_EQ(gone.code, 0) << gone.err;
  EXPECT_EQ(gone.out, "Removed task 999\n");
  EXPECT_EQ(run({"remove", "2"}).out, "Removed task 2\n");
  auto db = open_core(dir_.path() / "orv-core.db");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM scheduled_tasks"), "1");
}

TEST_F(ScheduleCommand, ListShowsTheTableWithPayloadsCutAt28Bytes) {
  ASSERT_EQ(run({"list"}).code, 0);  // creates the core file
  // Planted by SQL to fix the run times and the enabled flag. Payloads of 28 and 29 bytes sit on
  // either side of the cut, and row 2 is disabled to show that the list includes such tasks.
  sql("INSERT INTO scheduled_tasks (id, name, schedule, schedule_type, payload, next_run_at, "
      "last_run_at, enabled) VALUES "
      "(1, 'a', '5m', 'every', '" + std::string(28, 'p') + "', NULL, NULL, 1), "
      "(2, 'b', '5m', 'every', '" + std::string(29, 'q') + "', '2026-03-01T09:00:00.000Z', "
      "'2026-02-28T09:00:01Z', 0), "
      // byte 25 falls inside the two-byte é: the cut goes before it
      "(3, 'a-name-longer-than-twenty', '0 9 * * *', 'cron', '" + std::string(24, 'r') +
      "\xC3\xA9xxxxx', NULL, NULL, 1)");
  RunResult r = run({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string header = "ID     Name                 Schedule           Type     Payload"
                             "                        Next\n";
  const std::string row1 = "1      a                    5m                 every    " +
                           std::string(28, 'p') + "   -\n";
  // 29 bytes are one too many, so 25 are kept and three dots bring the text back to 28.
  const std::string row2 = "2      b                    5m                 every    " +
                           std::string(25, 'q') +
                           "...   2026-03-01T09:00:00.000Z (last: "
                           "2026-02-28T09:00:01Z)\n";
  // The name has 25 characters in a column of 20: it is not cut but pushes the rest of the row
  // right. The payload keeps 24 bytes plus dots, 27 in all, and gets a fourth blank so that the
  // next column still lines up.
  const std::string row3 = "3      a-name-longer-than-twenty 0 9 * * *          cron     " +
                           std::string(24, 'r') + "...    -\n";
  EXPECT_EQ(r.out, header + row1 + row2 + row3);
}

// Approving twice has to succeed both times with the same message and leave the marker empty, so
// the command can be repeated without harm.
TEST_F(ScheduleCommand, ApproveAutonomousWritesOneEmptyPrivateMarker) {
  for (int i = 0; i < 2; ++i) {
    RunResult r = run({"approve-autonomous"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Autonomous tasks approved (created .orv/autonomous_approved)\n");
  }
  const fs::path marker = dir_.path() / ".orv" / "autonomous_approved";
  ASSERT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / ".orv").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What remains must give the directory to its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each task is left out for its own reason: "every" and "in" count from a moment and name no time
// of day, while the cron task does name one but is disabled.
TEST_F(ScheduleCommand, AuditWithoutClockFaceTasks) {
  ASSERT_EQ(run({"add", "pulse", "every 5m", "x"}).code, 0);
  ASSERT_EQ(run({"add", "soon", "in 4h", "x"}).code, 0);
  ASSERT_EQ(run({"add", "off", "0 9 * * *", "x"}).code, 0);
  sql("UPDATE scheduled_tasks SET enabled = 0 WHERE name = 'off'");
  RunResult r = run({"audit"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No enabled clock-face tasks.\n");
}

TEST_F(ScheduleCommand, AuditShowsZoneStoredRunAndLocalFire) {
  ASSERT_EQ(run({"list"}).code, 0);
  // The rows go in by SQL because `add` refuses an invalid cron. Ids and names are in different
  // orders, so the output shows that the audit sorts by name: id 2 comes before id 1.
  sql("INSERT INTO scheduled_tasks (id, name, schedule, schedule_type, payload, timezone, "
      "next_run_at) VALUES "
      "(1, 'b-user', '0 9 * * *', 'cron', 'x', '@user', '2030-01-01T09:00:00.000Z'), "
      "(2, 'a-utc-task-with-a-very-long-name', '0 9 * * *', 'cron', 'x', NULL, NULL), "
      "(3, 'c-mars', '09:00', 'at', 'x', 'Mars/Base', NULL), "
      "(4, 'd-broken', 'not a cron', 'cron', 'x', 'Europe/Paris', NULL)");
  // Every column filled to its width, counted in characters.
  auto pad = [](std::string text, std::size_t width) {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the three-byte
    // arrow takes one column.
    for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    if (n < width) text.append(width - n, ' ');
    return text;
  };
  const std::string header = "   id  " + pad("name", 26) + " " + pad("schedule", 16) + " " +
                             pad("zone", 22) + " " + pad("next fire (UTC)", 24) + " \u2192 local\n";
  // With a configured zone: the zone's name; without one: the host zone
  // (TZ=UTC here), cut to 22 characters.
  struct Case {
    std::optional<std::string> tz;
    std::string user_zone;
  };
  // Both texts fill the 22 columns exactly: the first has 21 characters and one blank, the second
  // loses its closing bracket to the cut.
  const Case cases[] = {{"Europe/London", "@user \u2192 Europe/London "},
                        {std::nullopt, "@user \u2192 host zone (UTC"}};
  for (const Case& c : cases) {
    // TZ pins the host zone, so the case without ORV_TZ does not depend on the machine's setting.
    RunResult r = run({"audit"}, {{"ORV_TZ", c.tz}, {"TZ", "UTC"}});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    for (std::string_view rest = r.out; !rest.empty();) {
      const auto end = rest.find('\n');
      lines.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    // One header and four tasks. This has to be an ASSERT, since the checks below index into the
    // vector.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0] + "\n", header);
    // The name is cut to 26 characters. A task with no zone runs in UTC, and with no stored next
    // run the column shows a dash, yet the local time at the end is still worked out from the
    // schedule.
    EXPECT_TRUE(lines[1].starts_with("    2  a-utc-task-with-a-very-lon " + pad("0 9 * * *", 16) +
                                     " " + pad("(none \u2192 UTC)", 22) + " " + pad("\u2014", 24) +
                                     " "))
        << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" 09:00 UTC")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("    1  " + pad("b-user", 26) + " " + pad("0 9 * * *", 16) +
                                     " " + c.user_zone + " 2030-01-01T09:00:00.000Z "))
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" 09:00")) << lines[2];
    // The unknown zone is shown as stored, while the time at the end of the row falls back to UTC.
    EXPECT_TRUE(lines[3].starts_with("    3  " + pad("c-mars", 26) + " " + pad("09:00", 16) + " " +
                                     pad("Mars/Base", 22) + " \u2014"))
        << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" 09:00 UTC")) << lines[3];
    // A schedule that cannot be read is reported in its own row, and the command still exits with
    // 0.
    EXPECT_TRUE(lines[4].ends_with(" unparseable")) << lines[4];
    // The stored zone that is no zone warns twice: as the task's and as the schedule's.
    EXPECT_NE(r.err.find("[scheduler] task 3 names timezone "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[scheduler] a schedule names timezone "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Mars/Base"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orv::testing
