// The schedule and reminder tools through `orv-core mcp-server` over
// standard input and output, as an assistant calls them: one session that
// adds, refuses, pauses, resumes, lists, reminds and cancels, and the rows it
// leaves in the project's orv-core.db.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/mcp_stdio_lines.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

// The calls share one process and one database, so each leans on rows left by those before it: the
// pause by id 1 and the resume by name both need the first add. Expectations pick replies by
// position, so a call inserted in the list shifts each index after it.
TEST(McpScheduleTools, OneSessionOfTheSchedulingTools) {
  TempDir dir;
  RunOptions options = in_project(dir.path());
  options.env.emplace_back("ORV_TZ", "UTC");
  // Start-up seeds a default scan task unless told not to; the table starts empty.
  options.env.emplace_back("ORV_CONTRADICTION_SCAN_SCHEDULE", "off");
  const std::vector<std::pair<std::string, json>> calls = {
      {"qc_schedule_list", json::object()},
      {"qc_schedule_add", {{"query", "check mail"}, {"schedule", "every 1h"}}},
      {"qc_schedule_add", {{"query", "other"}, {"schedule", "every 2h"}}},
      {"qc_schedule_pause", {{"id", 1}}},
      {"qc_schedule_resume", {{"name", "scheduled"}}},
      {"qc_schedule_add", {{"query", "SELECT 1"}, {"schedule", "every 1h"}, {"name", "sql"}}},
      {"qc_remind", {{"text", "stretch"}, {"at", "24:00"}}},
      {"qc_remind", {{"text", "stretch"}, {"at", "in 20m"}}},
      {"qc_schedule_list", json::object()},
      {"qc_schedule_cancel", {{"id", "1"}}},
      {"qc_schedule_add", {{"schedule", "every 1h"}}},
  };
  // Call i is sent with id i + 1, and the whole session is queued as standard input before the
  // server starts.
  for (std::size_t i = 0; i < calls.size(); ++i)
    options.input += tools_call_line(static_cast<int>(i + 1), calls[i].first, calls[i].second);
  const RunResult r = run_orv({"mcp-server"}, options);
  ASSERT_EQ(r.code, 0) << r.err;

  const std::vector<json> results = reply_results(r.out);
  // Fatal on a mismatch, because the checks below index the replies directly.
  ASSERT_EQ(results.size(), calls.size()) << r.out;
  std::vector<std::string> texts_seen;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const bool last = i + 1 == results.size();
    // Only the last call, which lacks its query, is flagged as an error. The duplicate name, the
    // SQL text and the unreadable time are refused in ordinary results, and a missing isError
    // counts as false.
    EXPECT_EQ(results[i].value("isError", false), last) << results[i].dump();
    texts_seen.push_back(results[i].at("content")[0].at("text").get<std::string>());
  }

  EXPECT_EQ(texts_seen[0], "No scheduled tasks.");
  EXPECT_EQ(texts_seen[1], "Scheduled task added (id=1). check mail \u2192 every 1h");
  // Neither of the first two adds gives a name, so both fall back to 'scheduled' and the second
  // collides.
  EXPECT_EQ(
      texts_seen[2],
      "Task 'scheduled' already exists. Use a different name or remove the existing one first.");
  EXPECT_EQ(texts_seen[3], "Paused 'scheduled' (task 1, 1h).");
  EXPECT_EQ(texts_seen[4], "Resumed 'scheduled' (task 1, 1h).");
  EXPECT_EQ(texts_seen[5], "Couldn't add that task: SQL statements are not run by the scheduler");
  EXPECT_EQ(texts_seen[6],
            "Couldn't read '24:00' as a time. Use 'HH:MM' (e.g. 16:30), 'YYYY-MM-DD HH:MM', or "
            "'in 20m' / 'in 2h'.");
  // The date follows the clock, so only its form is matched. Task 2 shows that the three refusals
  // before it used up no id.
  static const std::regex kReminder(
      "Reminder set for [A-Z][a-z]+day, [A-Z][a-z]+ [0-9]{1,2}, [0-9]{4} at [0-9]{1,2}:[0-9]{2} "
      "(AM|PM) \\(task 2\\)\\. It will text: \"stretch\"\\. Tell the person this exact day and "
      "time\\.");
  EXPECT_TRUE(std::regex_match(texts_seen[7], kReminder)) << texts_seen[7];

  const std::string& table = texts_seen[8];
  const auto first_end = table.find('\n');
  EXPECT_EQ(table.substr(0, first_end),
            "ID     Name                 Schedule           Type     Next (person's time)          "
            "       What");
  const std::string rest = table.substr(first_end + 1);
  const auto second_end = rest.find('\n');
  // Without a second line end, second_end + 1 would wrap to 0 and the row checks below would read
  // the wrong text.
  ASSERT_NE(second_end, std::string::npos) << table;
  // The schedule "every 1h" is split into the interval 1h and the type every. The next-run time
  // after them changes with the clock and is left unchecked.
  EXPECT_TRUE(rest.starts_with("1      scheduled            1h                 every    "))
      << table;
  EXPECT_TRUE(rest.substr(0, second_end).ends_with(" check mail")) << table;
  EXPECT_TRUE(rest.substr(second_end + 1).starts_with("2      remind:")) << table;
  EXPECT_TRUE(rest.ends_with(" stretch")) << table;

  // The id went in as the string "1" here and as the number 1 for the pause; both find the task.
  EXPECT_EQ(texts_seen[9], "Cancelled 'scheduled' (task 1, was 1h).");
  EXPECT_EQ(texts_seen[10], "Missing required 'query' parameter");

  auto db = open_core(dir.path() / "orv-core.db");
  // Cancelling removes the row, so only the reminder remains: "in 20m" is stored as schedule 20m
  // with type in, marked one-shot.
  EXPECT_EQ(texts(*db,
                  "SELECT id || '|' || schedule || '|' || schedule_type || '|' || payload_type || "
                  "'|' || payload || '|' || one_shot FROM scheduled_tasks ORDER BY id"),
            (std::vector<std::string>{R"(2|20m|in|notify|{"text":"stretch"}|1)"}));
}

}  // namespace
}  // namespace orv::testing
