// The worker's cached server reports over a real core file, read through a
// string sink: every line as written, the health words and icons, and the
// errors that end a report.
#include "cli/servers/cached_reports.h"

#include <gtest/gtest.h>

#include <string>

#include "support/servers_db.h"
#include "support/sql_fixture.h"

namespace orv::cli::servers {
namespace {

using testing::exec;

// Checks the cached server reports by running them over the fixture's database and comparing the
// complete text they write. Rows go in through add, set_health and add_tool; status, search and
// stats then run one report each through text, which collects the output and fails the test on a
// report error. Tests that expect an error call the report functions directly with their own sink,
// because text would count that error as a failure. A server has to be added first: set_health
// updates its row by name and add_tool needs its id.
class CachedReports : public testing::ServersDbTest {
 protected:
  // Hides the base class's add and fixes the command and its argument, which these tests do not
  // compare. The returned id is what the tool and resource rows take as server_id.
  std::int64_t add(const std::string& name, std::optional<std::string_view> description = std::nullopt) {
    return ServersDbTest::add(name, "./fake-mcp", {"a"}, description);
  }
  // value_sql is spliced in as raw SQL so that a test can store NULL as well as text; text must
  // therefore bring its own single quotes, as in "'healthy'". The name is quoted here and must not
  // contain a quote. A name with no row updates nothing and raises no error.
  void set_health(const std::string& name, const std::string& value_sql) {
    exec(*db_, "UPDATE mcp_servers SET health_status = " + value_sql + " WHERE name = '" + name + "'");
  }
  // As in set_health, the description is raw SQL, either NULL or an already quoted text, while the
  // name is quoted here.
  void add_tool(std::int64_t server, const std::string& name, const std::string& description_sql) {
    exec(*db_, "INSERT INTO tools (server_id, name, description) VALUES (" + std::to_string(server) + ", '" +
                   name + "', " + description_sql + ")");
  }
  // The report's text; a failed report fails the test.
  template <class Report>
  std::string text(Report&& report) {
    std::string out;
    const Status done = report(string_sink(out));
    // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and cannot be
    // used in a function that returns a string. The text written so far is still returned, so the
    // caller's comparison shows how far the report came.
    EXPECT_TRUE(done) << done.error().chain();
    return out;
  }
  // nullopt asks for the list of servers, while a string, even an empty one, asks for the server
  // of that name.
  std::string status(std::optional<std::string_view> server) {
    return text([&](const TextSink& sink) { return show_cached_status(*db_, server, sink); });
  }
  std::string search(std::string_view query) {
    return text([&](const TextSink& sink) { return search_cached_tools(*db_, query, sink); });
  }
  std::string stats() {
    return text([&](const TextSink& sink) { return show_health_stats(*db_, sink); });
  }
};

// The heading is expected even when no server exists, so it is shared by the empty and the filled
// statistics tests.
const std::string kStatsHead = "📈 Health Statistics (cached)\n==================================================\n";

TEST_F(CachedReports, EmptyRegistry) {
  // With no servers the status report is a hint on how to connect one, without the usual heading
  // and count.
  EXPECT_EQ(status(std::nullopt),
            "🔍 No servers connected yet.\nUse: orv-core connect <name> <command> <args...>\n");
  EXPECT_EQ(stats(), kStatsHead + "No servers configured.\n");
  // A search without a match still succeeds: the miss is told in the text, and the search line
  // comes before it.
  EXPECT_EQ(search("read"),
            "🔍 Searching for tool: read\n"
            "❌ Tool 'read' not found in database\n"
            "💡 Try 'orv-core list-tools-db' to see all cached tools\n");
}

// The icon depends on the exact stored text: "Healthy" with a capital gets the question mark, yet
// is printed as stored. The servers are added with delta last but expected in name order, so delta
// comes before gamma.
TEST_F(CachedReports, StatusOfEveryServerShowsHealthTextsUnchanged) {
  add("alpha");
  add("beta");
  add("gamma");
  add("delta");
  set_health("alpha", "'healthy'");
  set_health("beta", "'Healthy'");
  set_health("gamma", "'unhealthy'");
  // delta keeps the column's default.
  EXPECT_EQ(status(std::nullopt),
            "🔍 Server status (4 servers, from DB cache):\n"
            "\n"
            "  ✅ alpha - healthy\n"
            "  ❓ beta - Healthy\n"
            "  ❓ delta - unknown\n"
            "  ❌ gamma - unhealthy\n");
}

// The two servers differ in what is optional: weather has a description and capabilities, while
// bare has neither, so its description line is left out but its counts are still printed as zeros.
TEST_F(CachedReports, StatusOfOneServer) {
  const auto weather = add("weather", "Daily forecast");
  const auto bare = add("bare");
  set_health("weather", "'healthy'");
  set_health("bare", "'Healthy'");
  add_tool(weather, "forecast", "NULL");
  add_tool(weather, "alerts", "NULL");
  // Inserted directly because the fixture has no helper for resources. With the two tools above,
  // weather should show 2 tools, 0 prompts and 1 resource.
  exec(*db_, "INSERT INTO resources (server_id, uri, name) VALUES (" + std::to_string(weather) +
                 ", 'file:///w', 'w')");

  EXPECT_EQ(status("weather"), "✅ weather - healthy (id: " + std::to_string(weather) +
                                   ")\n"
                                   "   Description: Daily forecast\n"
                                   "   🔧 Tools: 2  📝 Prompts: 0  📄 Resources: 1\n");
  EXPECT_EQ(status("bare"), "❓ bare - Healthy (id: " + std::to_string(bare) +
                                ")\n"
                                "   🔧 Tools: 0  📝 Prompts: 0  📄 Resources: 0\n");
  // Names are matched exactly; a miss is a line, not an error.
  EXPECT_EQ(status("Weather"), "❌ Server not found: Weather\n");
  // An empty name is still a name, so it must give the not-found line and not fall back to the
  // list of all servers.
  EXPECT_EQ(status(""), "❌ Server not found: \n");
}

// A NULL health is not read as "unknown"; it ends the report with an error. The healthy row of
// alpha does not change that for the reports that cover both servers.
TEST_F(CachedReports, AStoredNullHealthFailsWithTheColumnTypeError) {
  add("alpha");
  add("weather");
  set_health("weather", "NULL");
  // The same text is expected from all three reports, so health_status has to be the first column,
  // index 0, wherever they read it.
  const std::string column_error = "Invalid column type Null at index: 0, name: health_status";
  // The label names the report in a failure message. The lambdas use the fixture's database
  // through this, so they must run within the test.
  const std::vector<std::pair<std::string, std::function<Status(const TextSink&)>>> reports = {
      {"status weather", [&](const TextSink& s) { return show_cached_status(*db_, "weather", s); }},
      {"status", [&](const TextSink& s) { return show_cached_status(*db_, std::nullopt, s); }},
      {"health-stats", [&](const TextSink& s) { return show_health_stats(*db_, s); }},
  };
  for (const auto& [name, report] : reports) {
    std::string out;
    const Status done = report(string_sink(out));
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error().message(), column_error) << name;
  }
}

// weather is added before fs and the tools out of order, so the expected text also fixes the
// sorting: servers by name, then tools by name. Tools with a NULL description are printed without
// the dash.
TEST_F(CachedReports, FindToolGroupsMatchesByServer) {
  const auto weather = add("weather");
  const auto fs = add("fs");
  add_tool(weather, "forecast", "'Daily forecast'");
  add_tool(fs, "stat", "NULL");
  add_tool(fs, "read", "'Read a file'");
  add_tool(fs, "send_note", "NULL");

  // The empty text matches every tool; each server's header comes once,
  // before its first tool.
  EXPECT_EQ(search(""),
            "🔍 Searching for tool: \n"
            "✅ Found 4 match(es) for '':\n"
            "\n"
            "📦 fs:\n"
            "  🔧 read - Read a file\n"
            "  🔧 send_note\n"
            "  🔧 stat\n"
            "📦 weather:\n"
            "  🔧 forecast - Daily forecast\n");
  // LIKE ignores case for ASCII letters, so "NOTE" finds send_note.
  EXPECT_EQ(search("NOTE"),
            "🔍 Searching for tool: NOTE\n✅ Found 1 match(es) for 'NOTE':\n\n📦 fs:\n  🔧 send_note\n");
  // The description is searched too, and "_" stands for any one character.
  EXPECT_EQ(search("daily"), "🔍 Searching for tool: daily\n✅ Found 1 match(es) for 'daily':\n\n"
                             "📦 weather:\n  🔧 forecast - Daily forecast\n");
  // The underscore stands for the first "t" of "stat". The text is passed on as a pattern, not
  // escaped.
  EXPECT_EQ(search("s_at"), "🔍 Searching for tool: s_at\n✅ Found 1 match(es) for 's_at':\n\n"
                            "📦 fs:\n  🔧 stat\n");
}

// The rate is a whole percentage rounded down: 2 healthy of 3 gives 200 / 3 = 66. Texts other than
// exactly "healthy" and "unhealthy" count as unknown, so "Healthy", "unknown" and "degraded" make
// 3 unknown in the second case.
TEST_F(CachedReports, HealthStatsCountsAndRate) {
  struct Case {
    std::vector<std::string> health_sql;  // one server each, named s0, s1, ...
    std::string breakdown;
    std::string overall;
  };
  const std::vector<Case> cases = {
      {{"'healthy'", "'healthy'", "'unhealthy'"},
       "   ✅ s0: healthy\n   ✅ s1: healthy\n   ❌ s2: unhealthy\n",
       "\n📊 Overall: 3 total, 2 healthy, 1 unhealthy, 0 unknown\n   Health Rate: 66%\n"},
      {{"'unhealthy'", "'Healthy'", "'unknown'", "'degraded'"},
       "   ❌ s0: unhealthy\n   ❓ s1: Healthy\n   ❓ s2: unknown\n   ❓ s3: degraded\n",
       "\n📊 Overall: 4 total, 0 healthy, 1 unhealthy, 3 unknown\n   Health Rate: 0%\n"},
      {{"'healthy'"}, "   ✅ s0: healthy\n",
       "\n📊 Overall: 1 total, 1 healthy, 0 unhealthy, 0 unknown\n   Health Rate: 100%\n"},
  };
  for (const auto& c : cases) {
    // The cases share one database and reuse the names s0, s1 and so on, so the servers of the
    // previous case are removed first; otherwise they would be counted again.
    auto servers = db_->list_servers();
    ASSERT_TRUE(servers);
    for (const auto& s : *servers) ASSERT_TRUE(db_->remove_server(s.name));
    for (std::size_t i = 0; i < c.health_sql.size(); ++i) {
      add("s" + std::to_string(i));
      set_health("s" + std::to_string(i), c.health_sql[i]);
    }
    EXPECT_EQ(stats(), kStatsHead + "\n🖥️  Server Breakdown:\n" + c.breakdown + c.overall) << c.overall;
  }
}

// The database holds a server and a tool, so the reports have rows to write after their first
// line. A call count of 1 shows that a report stops at the first failed write and hands back the
// sink's own message.
TEST_F(CachedReports, AFailingSinkEndsTheReportWithItsError) {
  const auto weather = add("weather");
  add_tool(weather, "forecast", "NULL");
  const std::vector<std::pair<std::string, std::function<Status(const TextSink&)>>> reports = {
      {"status", [&](const TextSink& s) { return show_cached_status(*db_, std::nullopt, s); }},
      {"status weather", [&](const TextSink& s) { return show_cached_status(*db_, "weather", s); }},
      {"find-tool", [&](const TextSink& s) { return search_cached_tools(*db_, "", s); }},
      {"health-stats", [&](const TextSink& s) { return show_health_stats(*db_, s); }},
  };
  for (const auto& [name, report] : reports) {
    int calls = 0;
    const Status done = report([&](std::string_view) -> Status {
      ++calls;
      return fail("pipe closed");
    });
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error().message(), "pipe closed") << name;
    EXPECT_EQ(calls, 1) << name;
  }
}

}  // namespace
}  // namespace orv::cli::servers
