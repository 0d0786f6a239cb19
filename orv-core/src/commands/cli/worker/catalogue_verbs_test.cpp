// The worker's catalogue and record verbs over a real core file in a
// temporary project: each reply against what the command line's report
// writes for the same database, the argument defaults, the enable/disable
// refusals, the work-log row, and what reaches a stand-in daemon.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/schedule/schedule.h"
#include "cli/servers/cached_reports.h"
#include "cli/servers/listing.h"
#include "cli/worker/command_set.h"
#include "cli/worker/verbs.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/unix_listener.h"

namespace orv::worker {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Stands where the project's daemon listens and keeps every request line.
class StandInDaemon {
 public:
  // The comma expression creates the .orv directory before it yields the socket path, because a
  // Unix socket cannot be bound in a directory that does not exist.
  explicit StandInDaemon(const fs::path& root)
      : listener_((fs::create_directories(root / ".orv"), root / ".orv" / "daemon.sock"), 4,
                  [this](int fd) { serve(fd); }) {}
  // Returns a copy taken under the lock, so the vector a test compares cannot change while serve
  // appends to the original.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // The line is recorded before the reply is sent, so once a client has read its answer the
  // request already shows in requests(). A test can therefore check the list right after the verb
  // returns, without sleeping.
  void serve(int fd) {
    std::string line = orv::testing::read_first_line(fd);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
    }
    const std::string reply = "{\"ok\":true}\n";
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  // Declaration order matters here: listener_ comes last, so the mutex and the vector exist before
  // its callback can run, and they outlive it because members are destroyed in reverse order.
  std::mutex mu_;
  std::vector<std::string> requests_;
  orv::testing::UnixListener listener_;
};

// Calls catalogue_verb directly with a context holding the temporary root and the fixture's
// database. The pool pointer stays null, so a verb tested here must do without it.
class CatalogueVerbs : public orv::testing::ServersDbTest {
 protected:
  // A fatal assertion in the base SetUp returns from that function alone; the macro carries the
  // stop up to here, so ctx_ is not filled from a half-built fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    ctx_.root = dir_.path();
    ctx_.db = db_;
  }
  // Registers a server with the single argument "a", which is why the listings below show
  // "./fake-mcp a". It hides the base overload, so tests that need another command call
  // ServersDbTest::add by its full name.
  std::int64_t add(const std::string& name) { return ServersDbTest::add(name, "./fake-mcp", {"a"}); }

  // An empty optional means the verb is not in this group. That is recorded as a test failure and
  // a null JSON value is returned, rather than dereferencing nothing.
  json run(std::string_view verb, const json& args) {
    auto reply = catalogue_verb(verb, &args, ctx_);
    EXPECT_TRUE(reply) << verb;
    return reply.value_or(json());
  }
  // Passes a null pointer, which is how a request without args reaches the verb; this differs from
  // passing a JSON value that is empty.
  json run(std::string_view verb) {
    auto reply = catalogue_verb(verb, nullptr, ctx_);
    EXPECT_TRUE(reply) << verb;
    return reply.value_or(json());
  }
  // The stdout of a successful reply, after checking its whole shape.
  std::string text_of(const json& reply) {
    // The four members are code, ok, stderr and stdout, so an extra one fails the size check. The
    // fallbacks -1 and "?" are values a good reply never has, which makes a missing member fail as
    // well.
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.size(), 4u) << reply.dump();
    EXPECT_EQ(reply.value("code", -1), 0);
    EXPECT_EQ(reply.value("stderr", "?"), "");
    return reply.value("stdout", "");
  }
  // Runs a report function into a string, giving the text the verb's stdout must equal. Taking the
  // writer as a parameter lets the same helper serve reports with different arguments.
  template <class Report>
  std::string report(Report&& write) {
    std::string out;
    const Status done = write(cli::servers::string_sink(out));
    EXPECT_TRUE(done) << done.error().chain();
    return out;
  }
  // A refusal has exactly three members. Since tests compare whole objects, a reply that also
  // carried stdout or stderr would not match.
  static json refused(std::string_view text) {
    return json{{"code", 1}, {"error", std::string(text)}, {"ok", false}};
  }
  // The name is pasted into the SQL text, so it must not contain a single quote. The flag comes
  // back as text, hence the comparisons with "0" and "1".
  std::string active(std::string_view name) {
    return one(*db_, "SELECT active FROM mcp_servers WHERE name = '" + std::string(name) + "'");
  }

  WorkerContext ctx_;
};

TEST_F(CatalogueVerbs, ListIsByteForByteTheListCommandsText) {
  // A lambda rather than a stored string, because the expected text has to be written afresh after
  // servers are added.
  const auto list_text = [&] {
    return report([&](const cli::servers::TextSink& s) { return cli::servers::list_servers(*db_, s); });
  };
  // Compares the whole reply while no server is registered, so the empty listing must also be a
  // success and not a refusal.
  EXPECT_EQ(run("list"), (json{{"code", 0}, {"ok", true}, {"stderr", ""}, {"stdout", list_text()}}));
  add("weather");
  ServersDbTest::add("bare", "./srv", {});
  const std::string listed = list_text();
  // "bare" is listed first although it was added second, so insertion order does not decide. With
  // no arguments the line still ends in the space that follows the command.
  EXPECT_EQ(listed, "📋 Connected MCP servers:\n  - bare: ./srv \n  - weather: ./fake-mcp a\n");
  EXPECT_EQ(text_of(run("list")), listed);
  // The command set hands the verb to this group unchanged.
  EXPECT_EQ(handle_command("list", nullptr, ctx_, {}), run("list"));
}

TEST_F(CatalogueVerbs, ReportsGetTheirArgumentsAndDefaults) {
  using cli::servers::TextSink;
  const auto weather = add("weather");
  add("alpha");
  exec(*db_, "UPDATE mcp_servers SET health_status = 'healthy' WHERE name = 'weather'");
  // The tool row needs the id that add returned, since server_id ties it to "weather"; "alpha"
  // keeps no tools, so the reports meet both kinds of server.
  exec(*db_, "INSERT INTO tools (server_id, name, description, input_schema) VALUES (" +
                 std::to_string(weather) + ", 'forecast', 'Daily forecast', '{\"type\":\"object\"}')");
  // The three listings stand for the defaults, a changed format, and a filter with the schema
  // flag. Each is what the verb should build from the matching args below.
  cli::servers::ToolListing table;
  cli::servers::ToolListing as_json;
  as_json.format = "json";
  cli::servers::ToolListing filtered;
  filtered.filter = "cast";
  filtered.schema = true;

  struct Case {
    std::string verb;
    json args;  // null: no args at all
    std::function<Status(const TextSink&)> expected;
  };
  // Each row pairs a request with a direct call of the report it should equal. A format of 7 is
  // not a string, so it counts as absent and the default table is expected; a missing tool is
  // expected to arrive as the empty string.
  const std::vector<Case> cases = {
      {"export-servers", nullptr, [&](const TextSink& s) { return cli::servers::export_servers(*db_, s); }},
      {"list-tools-db", nullptr, [&](const TextSink& s) { return cli::servers::list_tools_db(*db_, table, s); }},
      {"list-tools-db", {{"format", 7}},
       [&](const TextSink& s) { return cli::servers::list_tools_db(*db_, table, s); }},
      {"list-tools-db", {{"format", "json"}},
       [&](const TextSink& s) { return cli::servers::list_tools_db(*db_, as_json, s); }},
      {"list-tools-db", {{"filter", "cast"}, {"schema", true}},
       [&](const TextSink& s) { return cli::servers::list_tools_db(*db_, filtered, s); }},
      {"tool-schema", {{"tool", "forecast"}},
       [&](const TextSink& s) { return cli::servers::show_tool_schema(*db_, "forecast", s); }},
      {"tool-schema", nullptr, [&](const TextSink& s) { return cli::servers::show_tool_schema(*db_, "", s); }},
      {"find-tool", nullptr, [&](const TextSink& s) { return cli::servers::search_cached_tools(*db_, "", s); }},
      {"find-tool", {{"tool", "FORE"}},
       [&](const TextSink& s) { return cli::servers::search_cached_tools(*db_, "FORE", s); }},
      {"health-stats", nullptr, [&](const TextSink& s) { return cli::servers::show_health_stats(*db_, s); }},
      {"status", nullptr,
       [&](const TextSink& s) { return cli::servers::show_cached_status(*db_, std::nullopt, s); }},
      // An args value that is not an object leaves every argument absent.
      {"status", json::array({"weather"}),
       [&](const TextSink& s) { return cli::servers::show_cached_status(*db_, std::nullopt, s); }},
      {"status", {{"server", "weather"}},
       [&](const TextSink& s) { return cli::servers::show_cached_status(*db_, "weather", s); }},
  };
  for (const auto& c : cases) {
    // Null args select the overload that passes no pointer, so these rows test a request without
    // args and not one whose args are JSON null.
    const json reply = c.args.is_null() ? run(c.verb) : run(c.verb, c.args);
    EXPECT_EQ(text_of(reply), report(c.expected)) << c.verb << " " << c.args.dump();
  }

  // The empty server name is asked for, not read as "every server".
  EXPECT_EQ(text_of(run("status", {{"server", ""}})), "❌ Server not found: \n");
}

TEST_F(CatalogueVerbs, ApprovalsTakeTheLimitOnlyAsANonNegativeInteger) {
  const auto weather = add("weather");
  // Twelve rows are more than the default of 10, so the cases can tell the default, a limit of 11
  // and the full history apart. With ten or fewer, a wrongly read limit could go unseen.
  for (int i = 0; i < 12; ++i)
    exec(*db_, "INSERT INTO user_approvals (server_id, operation_type, operation_details, user_decision) VALUES (" +
                   std::to_string(weather) + ", 'op', '', 'approved')");
  struct Case {
    json args;
    std::size_t shown;
  };
  // Values that break the count rule fall back to 10: -5 is negative, 2.5 is a float and "20" is a
  // string. Had "20" been accepted, all twelve rows would show and the case would fail. Zero is a
  // valid limit and shows none.
  const std::vector<Case> cases = {
      {{{"server", "weather"}}, 10},
      {{{"server", "weather"}, {"limit", 0}}, 0},
      {{{"server", "weather"}, {"limit", 11}}, 11},
      {{{"server", "weather"}, {"limit", 12}}, 12},
      {{{"server", "weather"}, {"limit", -5}}, 10},
      {{{"server", "weather"}, {"limit", 2.5}}, 10},
      {{{"server", "weather"}, {"limit", "20"}}, 10},
  };
  for (const auto& c : cases) {
    const std::string out = text_of(run("approvals", c.args));
    std::string expected = "🔐 Approval history for 'weather':\n";
    // Entries are numbered from 1 as shown. For a limit of 0 the loop adds nothing, so the heading
    // alone is expected.
    for (std::size_t n = 1; n <= c.shown; ++n) expected += "   ✅ " + std::to_string(n) + ". op - approved\n";
    EXPECT_EQ(out, expected) << c.args.dump();
  }
  // Without a server the empty name is looked up.
  EXPECT_EQ(run("approvals"), refused("Server '' not found"));
}

TEST_F(CatalogueVerbs, EnableAndDisableChangeTheFlagAndOnlyDisableTellsTheDaemon) {
  add("weather");
  // The daemon must be listening before the verb runs, and under the same root as ctx_.root, where
  // its socket is looked for.
  StandInDaemon daemon(dir_.path());

  EXPECT_EQ(text_of(run("disable", {{"server", "weather"}})), "✅ Server 'weather' disabled successfully\n");
  EXPECT_EQ(active("weather"), "0");
  // The message is compared byte for byte, with its keys in order and its closing newline, since
  // it is what a real daemon would have to parse.
  EXPECT_EQ(daemon.requests(),
            std::vector<std::string>{"{\"cmd\":\"evict\",\"payload\":{\"server\":\"weather\"}}\n"});

  EXPECT_EQ(text_of(run("enable", {{"server", "weather"}})), "✅ Server 'weather' enabled successfully\n");
  EXPECT_EQ(active("weather"), "1");
  // The count is still the one from the disable above, which shows that enabling sent nothing.
  EXPECT_EQ(daemon.requests().size(), 1u);
}

TEST_F(CatalogueVerbs, EnableOrDisableOfAnUnregisteredNameIsRefusedAndChangesNothing) {
  add("weather");
  // Sets the flag explicitly, so the final check starts from a known 1 and a disable that hit the
  // wrong row would show up as 0.
  exec(*db_, "UPDATE mcp_servers SET active = 1");
  StandInDaemon daemon(dir_.path());
  struct Case {
    std::string verb;
    json args;
    std::string error;
  };
  // "Weather" differs from the stored name in case alone and must still be refused. Absent args
  // give the same error as an empty name, because the missing server is looked up as "".
  const std::vector<Case> cases = {
      {"disable", {{"server", "ghost"}}, "Server 'ghost' not found"},
      {"disable", {{"server", ""}}, "Server '' not found"},
      {"disable", nullptr, "Server '' not found"},
      {"disable", {{"server", "Weather"}}, "Server 'Weather' not found"},
      {"enable", {{"server", "ghost"}}, "Server 'ghost' not found"},
      {"enable", nullptr, "Server '' not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.args.is_null() ? run(c.verb) : run(c.verb, c.args), refused(c.error)) << c.verb << c.args.dump();
  // Reads every row instead of the one name, so a refused verb that inserted "ghost" or an empty
  // name would be caught too.
  EXPECT_EQ(texts(*db_, "SELECT name || ':' || active FROM mcp_servers"), std::vector<std::string>{"weather:1"});
  EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(CatalogueVerbs, DisableSucceedsWithoutADaemon) {
  // Nothing listens on the project's socket in this test, so the message to the daemon cannot be
  // delivered; the flag must change and the reply must succeed regardless.
  add("weather");
  EXPECT_EQ(text_of(run("disable", {{"server", "weather"}})), "✅ Server 'weather' disabled successfully\n");
  EXPECT_EQ(active("weather"), "0");
}

TEST_F(CatalogueVerbs, AReportErrorIsTheErrorReplyAndItsLinesAreDropped) {
  add("alpha");
  add("weather");
  // Only weather's status becomes NULL, so a report may already have written lines for alpha when
  // it fails. The expected reply has no stdout, so such lines must not reach the client.
  exec(*db_, "UPDATE mcp_servers SET health_status = NULL WHERE name = 'weather'");
  const json expected = refused("Invalid column type Null at index: 0, name: health_status");
  EXPECT_EQ(run("status"), expected);
  EXPECT_EQ(run("status", {{"server", "weather"}}), expected);
  EXPECT_EQ(run("health-stats"), expected);
  // The same rule for an error that is not about a column: an unknown server gives a refusal, not
  // a successful reply with a message in it.
  EXPECT_EQ(run("approvals", {{"server", "ghost"}}), refused("Server 'ghost' not found"));
}

TEST_F(CatalogueVerbs, InvalidUtf8InAReportArrivesReplaced) {
  // The byte 0xFF never occurs in valid UTF-8. The name appears once in each of the three lines,
  // and each time it must come out as U+FFFD, since a JSON reply cannot carry the raw byte.
  const std::string out = text_of(run("tool-schema", {{"tool", "we\xff"}}));
  EXPECT_EQ(out,
            "🔍 Looking up schema for tool: we\uFFFD\n"
            "❌ Tool 'we\uFFFD' not found in database\n"
            "💡 Try 'orv-core find-tool we\uFFFD' to see which servers provide this tool\n");
}

TEST_F(CatalogueVerbs, LogWritesAWorkerRow) {
  EXPECT_EQ(text_of(run("log", {{"message", "fixed the build"}})), "✅ Logged: fixed the build\n");
  // A message that is not a string counts as absent. It is logged as empty text and still adds a
  // row, as the second expected entry below shows.
  EXPECT_EQ(text_of(run("log", {{"message", 5}})), "✅ Logged: \n");
  // In SQL, joining with NULL gives NULL, so these strings also prove that message, source and
  // agent_type were all filled in. Ordering by id keeps the rows in the order they were logged.
  EXPECT_EQ(texts(*db_, "SELECT message || '|' || source || '|' || agent_type FROM work_logs ORDER BY id"),
            (std::vector<std::string>{"fixed the build|ld4|worker", "|ld4|worker"}));
}

TEST_F(CatalogueVerbs, ScheduleListAnswersWithTheCommandsTable) {
  EXPECT_EQ(text_of(run("schedule-list")), "No scheduled tasks.\n");
  exec(*db_, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload) VALUES "
             "('pulse', '5m', 'every', 'x')");
  // The table is compared with what the schedule command itself writes, so a change of its layout
  // needs no edit here.
  EXPECT_EQ(text_of(run("schedule-list")),
            report([&](const cli::servers::TextSink& sink) { return cli::schedule::list(*db_, sink); }));
}

TEST_F(CatalogueVerbs, ListSkillsAnswersWithTheRegistryListing) {
  EXPECT_EQ(text_of(run("list-skills")), "No skills installed.\n");
  // "report" is inserted first but "deploy" must be listed first, so the listing cannot simply
  // follow insertion order.
  exec(*db_, "INSERT INTO skills_registry (name, description, file_path) VALUES "
             "('report', 'Weekly numbers', 'r/SKILL.md'), ('deploy', 'Ship it', 'd/SKILL.md')");
  EXPECT_EQ(text_of(run("list-skills")),
            "📚 Available Skills (2):\n  - deploy: Ship it\n  - report: Weekly numbers\n");
  // A filter that is not text lists everything, as an absent one does.
  EXPECT_EQ(text_of(run("list-skills", {{"filter", 3}})), text_of(run("list-skills")));
  // "REP" finds "report", so the filter ignores case, and the number in the heading counts the
  // matches and not all skills. The inserted row names no version, yet v1.0.0 is shown.
  EXPECT_EQ(text_of(run("list-skills", {{"filter", "REP"}, {"detailed", true}})),
            "📚 Available Skills (1):\n  📌 report (v1.0.0)\n     Weekly numbers\n     Path: "
            "r/SKILL.md\n\n");
}

// An unknown verb must give an empty optional and not a refusal, because run_verb turns that into
// its own "unknown command" reply. The near misses in case, spacing and spelling show that names
// are compared whole.
TEST_F(CatalogueVerbs, OtherVerbsAreNotThisGroups) {
  for (const std::string_view verb : {"ping", "tool", "List", "list ", "status\n", "health_stats", ""})
    EXPECT_FALSE(catalogue_verb(verb, nullptr, ctx_)) << verb;
}

}  // namespace
}  // namespace orv::worker
