// The administration verbs on a real orv-core.db: what each prints, what it
// leaves in the tables, and the refusals.
#include "cli/servers/admin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "db/server_removal.h"
#include "db/servers.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"

namespace orv::cli::servers {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::exec;
using testing::one;
using testing::texts;

// Every test starts with one registered server, "weather", on a fresh fixture. The verbs get sinks
// that record into the fixture, so a test runs a verb, compares what take() returns with the
// expected lines, then reads the tables through sql_of or texts.
class ServerAdmin : public testing::ServersDbTest {
 protected:
  // A fatal assertion in the base SetUp only returns from that function. The wrapper makes it end
  // this one too, so add never runs on a database that failed to open.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    weather_ = add("weather");
  }

  // Hides the base overload and gives every server the same command and argument, since these
  // tests tell servers apart by name and id alone. The id returned is what the server_id columns
  // hold.
  std::int64_t add(const std::string& name) { return ServersDbTest::add(name, "./fake-mcp", {"a"}); }

  // Copies each line, because the view may point into text that is gone once the verb moves on.
  LineSink sink() {
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }
  // Records the names in call order, so a test can check both who was evicted and how often.
  EvictServer evict() {
    return [this](std::string_view server) { evicted_.emplace_back(server); };
  }
  // The lines printed since the last call.
  Lines take() { return std::exchange(lines_, {}); }

  // The value comes back as text, so counts and flags are compared with strings such as "1".
  std::string sql_of(std::string_view sql) { return one(*db_, sql); }

  // Id of the "weather" row, spliced into the SQL of the tests that fill the dependent tables
  // directly.
  std::int64_t weather_ = 0;
  Lines lines_;
  // Unlike lines_, this is not emptied between steps: a size check after several verbs counts the
  // evictions of the whole test.
  Lines evicted_;
};

// Covers the verbs that share one not-found text. Removal and startup configuration word theirs
// differently and also print a line, so their own tests check them.
TEST_F(ServerAdmin, VerbsOfAnUnknownServerFailWithTheNotFoundText) {
  // Each verb is wrapped in a closure of the same type, so one loop can hold them all to the same
  // rule despite their different parameters.
  const std::vector<std::pair<std::string, std::function<Status()>>> verbs = {
      {"roots", [&] { return show_roots(*db_, "ghost", sink()); }},
      {"update-roots", [&] { return update_roots(*db_, "ghost", {}, {}, false, sink()); }},
      {"clear-roots", [&] { return clear_roots(*db_, "ghost", sink()); }},
      {"progress", [&] { return show_progress(*db_, "ghost", true, std::nullopt, sink()); }},
      {"cancel", [&] { return cancel_operation(*db_, "ghost", "op", sink()); }},
      {"clear-progress", [&] { return clear_progress(*db_, "ghost", sink()); }},
      {"approvals", [&] { return show_approvals(*db_, "ghost", false, 20, sink()); }},
      {"auto-approve", [&] { return set_auto_approve(*db_, "ghost", "read", true, sink()); }},
      // Reported before the bad policy.
      {"approval-policy", [&] { return set_approval_policy(*db_, "ghost", "Strict", std::nullopt, sink()); }},
      {"enable", [&] { return enable_server(*db_, "ghost", sink()); }},
      {"disable", [&] { return disable_server(*db_, "ghost", sink(), evict()); }},
  };
  // The failure is asserted before error() is read, since a successful Status has no error to
  // read.
  for (const auto& [verb, run] : verbs) {
    Status s = run();
    ASSERT_FALSE(s) << verb;
    EXPECT_EQ(s.error().chain(), "Server 'ghost' not found") << verb;
    // The lookup must come before any output: a heading printed for an unknown server would show
    // up here.
    EXPECT_TRUE(take().empty()) << verb;
  }
  EXPECT_TRUE(evicted_.empty());
  // Still one row, so enabling or disabling an unknown name does not create a server.
  EXPECT_EQ(sql_of("SELECT COUNT(*) FROM mcp_servers"), "1");
}

TEST_F(ServerAdmin, EnableAndDisableSwitchTheFlagAndDisableEvicts) {
  ASSERT_TRUE(disable_server(*db_, "weather", sink(), evict()));
  EXPECT_EQ(take(), Lines{"\u2705 Server 'weather' disabled successfully"});
  EXPECT_EQ(sql_of("SELECT active FROM mcp_servers WHERE name = 'weather'"), "0");
  // The callback gets the bare server name, exactly once.
  EXPECT_EQ(evicted_, Lines{"weather"});

  ASSERT_TRUE(enable_server(*db_, "weather", sink()));
  EXPECT_EQ(take(), Lines{"\u2705 Server 'weather' enabled successfully"});
  EXPECT_EQ(sql_of("SELECT active FROM mcp_servers WHERE name = 'weather'"), "1");
  // Still the one eviction from the disable step; enabling a server evicts nothing.
  EXPECT_EQ(evicted_.size(), 1u);
}

// Works through one server's roots step by step, so each expected row count builds on the rows the
// step before left behind.
TEST_F(ServerAdmin, UpdateRootsClearsAddsAndRemovesInThatOrder) {
  const fs::path a = dir_.path() / "a";
  const fs::path b = dir_.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  dir_.write("note.txt", "x");  // any entry counts, a file too
  // This path is never created, so it stands for a mistyped directory.
  const std::string missing = (dir_.path() / "missing").string();
  // Joins URI and name into one string per row and sorts by id, so the expected lists follow the
  // order of insertion.
  const auto roots = [&] {
    return texts(*db_, "SELECT uri || ' ' || name FROM server_roots WHERE server_id = " +
                           std::to_string(weather_) + " ORDER BY id");
  };

  // The second path is missing: nothing is added.
  Status refused = update_roots(*db_, "weather", {a.string(), missing}, {}, false, sink());
  // The existing path comes first in the list. An implementation that checked and inserted one
  // path at a time would have stored it before reaching the missing one, and the empty table below
  // rules that out.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Directory does not exist: " + missing);
  EXPECT_TRUE(roots().empty());

  // Named as typed, the URI of the canonical path.
  const std::string typed_b = (dir_.path() / "a" / ".." / "b").string();
  // typed_b goes through "a/.." to reach b, so its typed form and its canonical form differ.
  ASSERT_TRUE(update_roots(*db_, "weather", {a.string(), typed_b, (dir_.path() / "note.txt").string()}, {},
                           false, sink()));
  EXPECT_EQ(take(), Lines{"\u2705 Added 3 directories"});
  // The temporary directory may itself lie behind a symbolic link, so the expected URIs are built
  // from its canonical path rather than from dir_.path().
  const std::string canon = fs::canonical(dir_.path()).string();
  // The second row shows the split: its URI ends in "/b", while its name keeps the "a/../b" that
  // was typed.
  EXPECT_EQ(roots(), (std::vector<std::string>{"file://" + canon + "/a " + a.string(),
                                               "file://" + canon + "/b " + typed_b,
                                               "file://" + canon + "/note.txt " + (dir_.path() / "note.txt").string()}));

  // A removal matches names as typed, and counts what was asked for.
  ASSERT_TRUE(update_roots(*db_, "weather", {}, {b.string(), "nowhere"}, false, sink()));
  // b.string() is the same directory as typed_b but not the same text, so neither name matches a
  // row. The message still says 2 and all three rows stay.
  EXPECT_EQ(take(), Lines{"\u2705 Removed 2 directories"});
  EXPECT_EQ(roots().size(), 3u);
  ASSERT_TRUE(update_roots(*db_, "weather", {}, {typed_b}, false, sink()));
  EXPECT_EQ(take(), Lines{"\u2705 Removed 1 directories"});
  EXPECT_EQ(roots().size(), 2u);

  // Clear then add leaves exactly the added ones.
  ASSERT_TRUE(update_roots(*db_, "weather", {b.string()}, {}, true, sink()));
  // The clear is reported before the add. In the other order the new root would be wiped along
  // with the two old ones.
  EXPECT_EQ(take(), (Lines{"\u2705 Cleared all directories for 'weather'", "\u2705 Added 1 directories"}));
  EXPECT_EQ(roots(), (std::vector<std::string>{"file://" + canon + "/b " + b.string()}));

  // No option: only the lookup.
  ASSERT_TRUE(update_roots(*db_, "weather", {}, {}, false, sink()));
  // With nothing asked for, the call succeeds silently; an unknown name would still have failed,
  // as the first test shows.
  EXPECT_TRUE(take().empty());

  ASSERT_TRUE(show_roots(*db_, "weather", sink()));
  // Shows the name first and the URI after the arrow.
  EXPECT_EQ(take(), (Lines{"\U0001F5C2\uFE0F  Allowed directories for 'weather':",
                           "   \U0001F4C1 " + b.string() + " -> file://" + canon + "/b"}));
  ASSERT_TRUE(clear_roots(*db_, "weather", sink()));
  EXPECT_EQ(take(), Lines{"\u2705 Cleared all directories for 'weather'"});
  ASSERT_TRUE(show_roots(*db_, "weather", sink()));
  // Without roots the heading is still printed, followed by a placeholder line.
  EXPECT_EQ(take(), (Lines{"\U0001F5C2\uFE0F  Allowed directories for 'weather':", "   (No directories configured)"}));
}

TEST_F(ServerAdmin, ProgressFiltersAndPercentages) {
  ASSERT_TRUE(show_progress(*db_, "weather", false, std::nullopt, sink()));
  EXPECT_EQ(take(), (Lines{"\U0001F4CA Operation progress for 'weather':", "   (No operations recorded)"}));

  // A single completed row with an empty message, to tell "no rows at all" from "no rows that pass
  // the filter".
  exec(*db_, "INSERT INTO server_progress (server_id, operation_id, operation_type, progress, message, status, "
             "started_at) VALUES (" + std::to_string(weather_) +
             ", 'done1', 'index', 1.0, '', 'completed', '2026-01-01 00:00:01')");
  // Only finished work: without --all just the heading.
  ASSERT_TRUE(show_progress(*db_, "weather", false, std::nullopt, sink()));
  // The placeholder belongs to a server without any recorded operation. Here a row exists but is
  // filtered out, so the heading stands alone.
  EXPECT_EQ(take(), Lines{"\U0001F4CA Operation progress for 'weather':"});

  const std::string id = std::to_string(weather_);
  // The rows are inserted out of time order, so the listing below can only come out right by
  // sorting on started_at. "paused" is there as a status without an icon of its own.
  exec(*db_, "INSERT INTO server_progress (server_id, operation_id, operation_type, progress, message, status, "
             "started_at) VALUES "
             "(" + id + ", 'run1', 'sync', 0.456, 'halfway there', 'running', '2026-01-01 00:00:03'),"
             "(" + id + ", 'bad1', 'sync', 0.2, NULL, 'failed', '2026-01-01 00:00:02'),"
             "(" + id + ", 'odd1', 'sync', 0, NULL, 'paused', '2026-01-01 00:00:00'),"
             "(" + id + ", 'stop1', 'sync', 0.5, NULL, 'cancelled', '2025-12-31 00:00:00')");
  ASSERT_TRUE(show_progress(*db_, "weather", false, std::nullopt, sink()));
  // Without `all` only the running operation is listed. The stored fraction 0.456 is shown as a
  // percentage with one decimal, 45.6%, and a message gets a line of its own.
  EXPECT_EQ(take(), (Lines{"\U0001F4CA Operation progress for 'weather':",
                           "   \U0001F504 run1 (sync): 45.6%", "      halfway there"}));
  ASSERT_TRUE(show_progress(*db_, "weather", true, std::nullopt, sink()));
  // Newest start first, from run1 at second 03 down to stop1 of the year before. Neither the empty
  // message of done1 nor the NULL ones produce a message line.
  EXPECT_EQ(take(), (Lines{"\U0001F4CA Operation progress for 'weather':", "   \U0001F504 run1 (sync): 45.6%",
                           "      halfway there", "   \U0001F4A5 bad1 (sync): 20.0%",
                           "   \u2705 done1 (index): 100.0%", "   \u2753 odd1 (sync): 0.0%",
                           "   \u274C stop1 (sync): 50.0%"}));
  // Both filters together.
  ASSERT_TRUE(show_progress(*db_, "weather", false, std::string("bad1"), sink()));
  // Naming an operation does not lift the running-only filter: bad1 has failed, so it is hidden
  // until `all` is set.
  EXPECT_EQ(take(), Lines{"\U0001F4CA Operation progress for 'weather':"});
  ASSERT_TRUE(show_progress(*db_, "weather", true, std::string("bad1"), sink()));
  EXPECT_EQ(take(), (Lines{"\U0001F4CA Operation progress for 'weather':", "   \U0001F4A5 bad1 (sync): 20.0%"}));
}

// Both servers get the same three operation ids, so a statement that matched on operation_id alone
// would also change the other server's rows and be caught.
TEST_F(ServerAdmin, CancelAndClearTouchOnlyTheNamedServer) {
  const std::int64_t other = add("other");
  for (std::int64_t id : {weather_, other})
    exec(*db_, "INSERT INTO server_progress (server_id, operation_id, operation_type, progress, status) VALUES (" +
                   std::to_string(id) + ", 'op1', 'sync', 0.1, 'running'), (" + std::to_string(id) +
                   ", 'op2', 'sync', 1, 'completed'), (" + std::to_string(id) + ", 'op3', 'sync', 0.3, 'running')");
  // Reads one operation's status by server and id together, since the ids repeat across the two
  // servers.
  const auto status_of = [&](std::int64_t id, const char* op) {
    return sql_of("SELECT status FROM server_progress WHERE server_id = " + std::to_string(id) +
                  " AND operation_id = '" + op + "'");
  };

  ASSERT_TRUE(cancel_operation(*db_, "weather", "op1", sink()));
  EXPECT_EQ(take(), Lines{"\u2705 Cancelled operation: op1"});
  EXPECT_EQ(status_of(weather_, "op1"), "cancelled");
  // The twin operation of the same name under the other server keeps running.
  EXPECT_EQ(status_of(other, "op1"), "running");
  // A finished operation is marked too.
  ASSERT_TRUE(cancel_operation(*db_, "weather", "op2", sink()));
  EXPECT_EQ(status_of(weather_, "op2"), "cancelled");
  EXPECT_EQ(status_of(other, "op2"), "completed");
  // Drops the line of the second cancel, so the next take() holds only what clear_progress prints.
  take();

  // The server exists but the operation does not, so the error names both.
  Status unknown = cancel_operation(*db_, "weather", "op9", sink());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().chain(), "Operation 'op9' not found for server 'weather'");

  ASSERT_TRUE(clear_progress(*db_, "weather", sink()));
  // op1 and op2 were both cancelled above and count as finished, so two rows go; op3 is still
  // running, so it is kept and reported with a hint.
  EXPECT_EQ(take(), (Lines{"\U0001F9F9 Cleared 2 finished operation(s) for 'weather'.",
                           "   1 still running \u2014 `orv-core cancel weather <operation-id>` to stop one."}));
  // Clearing one server leaves all three rows of the other, its completed op2 included.
  EXPECT_EQ(sql_of("SELECT COUNT(*) FROM server_progress WHERE server_id = " + std::to_string(other)), "3");
  ASSERT_TRUE(clear_progress(*db_, "weather", sink()));
  // A second clear finds nothing to delete, but the still-running line is printed all the same.
  EXPECT_EQ(take(), (Lines{"Nothing to clear for 'weather' \u2014 no finished operations recorded.",
                           "   1 still running \u2014 `orv-core cancel weather <operation-id>` to stop one."}));
}

TEST_F(ServerAdmin, ApprovalsNewestFirstWithPendingAndLimit) {
  ASSERT_TRUE(show_approvals(*db_, "weather", false, 20, sink()));
  EXPECT_EQ(take(), (Lines{"\U0001F510 Approval history for 'weather':", "   (No approvals recorded)"}));

  const std::string id = std::to_string(weather_);
  // Inserted out of date order, with one row for each decision that has an icon and "expired" for
  // the fallback. Details and comments mix text, empty strings and NULL to show which of them are
  // printed.
  exec(*db_, "INSERT INTO user_approvals (server_id, operation_type, operation_details, user_decision, user_comment, "
             "requested_at) VALUES "
             "(" + id + ", 'write', '{\"path\":\"/tmp/x\"}', 'approved', 'fine', '2026-01-03 00:00:00'),"
             "(" + id + ", 'delete', '', 'pending', NULL, '2026-01-04 00:00:00'),"
             "(" + id + ", 'exec', 'rm', 'denied', '', '2026-01-02 00:00:00'),"
             "(" + id + ", 'read', '', 'expired', NULL, '2026-01-01 00:00:00')");
  const std::string head = "\U0001F510 Approval history for 'weather':";
  ASSERT_TRUE(show_approvals(*db_, "weather", false, 0, sink()));
  // A limit of zero shows no rows, yet the placeholder stays away because the history is not
  // empty.
  EXPECT_EQ(take(), Lines{head});
  ASSERT_TRUE(show_approvals(*db_, "weather", false, 4, sink()));
  // The numbers are positions in this listing, not row ids. Empty details are left out, whereas an
  // empty comment still gets its line; only a NULL comment, as for delete and read, is skipped.
  EXPECT_EQ(take(), (Lines{head, "   \u23F3 1. delete - pending", "   \u2705 2. write - approved",
                           "      Details: {\"path\":\"/tmp/x\"}", "      Comment: fine", "   \u274C 3. exec - denied",
                           "      Details: rm", "      Comment: ", "   \u2753 4. read - expired"}));
  ASSERT_TRUE(show_approvals(*db_, "weather", false, 1, sink()));
  // The limit applies after sorting, so the newest request is the one that remains.
  EXPECT_EQ(take(), (Lines{head, "   \u23F3 1. delete - pending"}));
  ASSERT_TRUE(show_approvals(*db_, "weather", true, 20, sink()));
  // The limit of 20 would admit all four rows; the pending filter alone removes the other three.
  EXPECT_EQ(take(), (Lines{head, "   \u23F3 1. delete - pending"}));
}

TEST_F(ServerAdmin, AutoApproveAndPoliciesUpsertOneRowPerType) {
  // The brackets make an empty operation type visible, and sorting by id shows whether an update
  // kept its row or created a new one.
  const auto policies = [&] {
    return texts(*db_, "SELECT '[' || operation_type || '] ' || policy || ' ' || enabled FROM server_auto_approvals "
                       "WHERE server_id = " + std::to_string(weather_) + " ORDER BY id");
  };
  // Splitting " read,, write " at the commas and trimming gives "read", "" and "write". The empty
  // middle piece is not dropped: it is reported and stored as a row with an empty type.
  ASSERT_TRUE(set_auto_approve(*db_, "weather", " read,, write ", true, sink()));
  EXPECT_EQ(take(), (Lines{"\u2705 Auto-approval enabled for 'read' operation: weather",
                           "\u2705 Auto-approval enabled for '' operation: weather",
                           "\u2705 Auto-approval enabled for 'write' operation: weather"}));
  EXPECT_EQ(policies(), (std::vector<std::string>{"[read] auto 1", "[] auto 1", "[write] auto 1"}));

  // Disabling does not delete the row; it rewrites it as policy manual with the enabled flag at 0.
  ASSERT_TRUE(set_auto_approve(*db_, "weather", "write", false, sink()));
  EXPECT_EQ(take(), Lines{"\u2705 Auto-approval disabled for 'write' operation: weather"});
  EXPECT_EQ(policies().back(), "[write] manual 0");

  // The policy must match exactly: a capital letter, a trailing blank, an empty text and an
  // unknown word are each refused.
  for (const char* bad : {"Strict", "strict ", "", "none"}) {
    Status s = set_approval_policy(*db_, "weather", bad, std::nullopt, sink());
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().chain(), "Invalid policy. Must be one of: strict, relaxed, auto");
  }
  ASSERT_TRUE(set_approval_policy(*db_, "weather", "strict", std::nullopt, sink()));
  // Without operations the policy is stored under the single type "default".
  EXPECT_EQ(take(), Lines{"\u2705 Set strict policy for 'default' operation: weather"});
  ASSERT_TRUE(set_approval_policy(*db_, "weather", "relaxed", std::string("read, exec"), sink()));
  EXPECT_EQ(take(), (Lines{"\u2705 Set relaxed policy for 'read' operation: weather",
                           "\u2705 Set relaxed policy for 'exec' operation: weather"}));
  // "read" changes from auto to relaxed but keeps the first place, so the existing row was updated
  // rather than a second one added. The types not named keep their earlier values.
  EXPECT_EQ(policies(), (std::vector<std::string>{"[read] relaxed 1", "[] auto 1", "[write] manual 0",
                                                  "[default] strict 1", "[exec] relaxed 1"}));
}

TEST_F(ServerAdmin, RemoveLeavesNothingOfTheServerAndEvictsIt) {
  const std::string id = std::to_string(weather_);
  add("other");
  // One row in each of several dependent tables. Most are tied to the server by id, but
  // intent_embeddings holds its name, so deleting by id alone would leave that row behind.
  exec(*db_, "INSERT INTO server_roots (server_id, uri, name) VALUES (" + id + ", 'file:///x', 'x');"
             "INSERT INTO server_progress (server_id, operation_id, status) VALUES (" + id + ", 'op', 'running');"
             "INSERT INTO user_approvals (server_id, operation_type, user_decision) VALUES (" + id + ", 'w', 'pending');"
             "INSERT INTO server_auto_approvals (server_id, operation_type) VALUES (" + id + ", 'w');"
             "INSERT INTO intent_embeddings (server_name, tool_name, source_text, source_type, embedding) "
             "VALUES ('weather', 'forecast', 'forecast', 'keyword', x'00');");
  ASSERT_TRUE(remove_server(*db_, "weather", sink(), evict()));
  EXPECT_EQ(take(), (Lines{"\u2705 Removed server: weather",
                           "\u2705 Verification: Server and all related data completely removed"}));
  EXPECT_EQ(evicted_, Lines{"weather"});
  // Walks the removal's own list of tables, so a table added to that list is checked here without
  // changing the test.
  for (const auto& step : db::kServerRemovalSteps) {
    if (step.table == "mcp_session_calls") continue;  // keyed by session
    // Picks the column that ties the table to the server: its own id in mcp_servers, otherwise
    // server_id or server_name as the step's key says.
    const std::string column = step.table == "mcp_servers" ? "id = " + id
                               : step.key == db::ServerKey::kId ? "server_id = " + id
                                                                 : "server_name = 'weather'";
    EXPECT_EQ(sql_of("SELECT COUNT(*) FROM " + std::string(step.table) + " WHERE " + column), "0") << step.table;
  }
  // The second server must survive, which shows that the deletes were restricted to the one named.
  EXPECT_EQ(sql_of("SELECT name FROM mcp_servers"), "other");

  // A repeated removal prints one text and returns another, and the unchanged eviction count shows
  // that the daemon is not bothered for a server that was not there.
  Status again = remove_server(*db_, "weather", sink(), evict());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain(), "Server 'weather' does not exist");
  EXPECT_EQ(take(), Lines{"\u274C Server not found: weather"});
  EXPECT_EQ(evicted_.size(), 1u);
}

TEST_F(ServerAdmin, RemoveAllAsksAndOnlyYGoesOn) {
  add("alpha");
  // Even "yes" is a refusal, and so are end of input, a blank line and a doubled letter. Declining
  // is not an error, so the Status is a success each time.
  for (const char* answer : {"yes\n", "n\n", "", "  \n", "yy\n"}) {
    std::istringstream in(answer);
    ASSERT_TRUE(remove_all_servers(*db_, in, sink(), evict())) << answer;
    EXPECT_EQ(take(), (Lines{"\u26A0\uFE0F  This will remove ALL 2 servers. Continue? (y/N)", "Operation cancelled"}))
        << answer;
  }
  EXPECT_EQ(sql_of("SELECT COUNT(*) FROM mcp_servers"), "2");

  // The answer is trimmed and compared without regard to case, so " Y " goes on.
  std::istringstream yes(" Y \n");
  ASSERT_TRUE(remove_all_servers(*db_, yes, sink(), evict()));
  // "weather" was registered first but is removed second: the servers are taken by name, not by
  // id.
  EXPECT_EQ(take(), (Lines{"\u26A0\uFE0F  This will remove ALL 2 servers. Continue? (y/N)",
                           "\U0001F5D1\uFE0F  Removing 2 servers...", "  \u2705 Removed: alpha (1/2)",
                           "  \u2705 Removed: weather (2/2)", "\u2705 All servers removed successfully"}));
  EXPECT_EQ(evicted_, (Lines{"alpha", "weather"}));
  EXPECT_EQ(sql_of("SELECT COUNT(*) FROM mcp_servers"), "0");

  std::istringstream none("y\n");
  ASSERT_TRUE(remove_all_servers(*db_, none, sink(), evict()));
  // With nothing registered the question is not even asked, so the waiting "y" makes no
  // difference.
  EXPECT_EQ(take(), Lines{"No servers to remove"});
}

TEST_F(ServerAdmin, RemoveAllGoesOnPastAFailureAndFailsAtTheEnd) {
  add("alpha");
  add("zulu");
  // The trigger aborts the delete of the "weather" row in mcp_servers, so this one removal fails
  // inside SQLite while its neighbours on either side in name order can go through.
  exec(*db_, "CREATE TRIGGER keep_weather BEFORE DELETE ON mcp_servers WHEN old.name = 'weather' "
             "BEGIN SELECT RAISE(ABORT, 'weather is pinned'); END;");
  std::istringstream in("y\n");
  Status s = remove_all_servers(*db_, in, sink(), evict());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "1 of 3 servers could not be removed");
  const Lines lines = take();
  // Six lines: the question, the heading, one result for each of the three servers and the
  // summary. This has to be an ASSERT, because the checks below index into the vector.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "  \u2705 Removed: alpha (1/3)");
  // The start of the line and the trigger's message are checked separately, which leaves the
  // wording between them free.
  EXPECT_TRUE(lines[3].starts_with("  \u274C Failed to remove weather: ")) << lines[3];
  EXPECT_NE(lines[3].find("weather is pinned"), std::string::npos) << lines[3];
  // The counter is the position in the run, not the number removed so far: zulu shows 3/3 although
  // only two servers are gone.
  EXPECT_EQ(lines[4], "  \u2705 Removed: zulu (3/3)");
  EXPECT_EQ(lines[5], "\u274C 1 of 3 servers could not be removed");
  // A server whose removal failed is not evicted, so it keeps its pooled connection.
  EXPECT_EQ(evicted_, (Lines{"alpha", "zulu"}));
  // The failed removal left the server whole.
  EXPECT_EQ(sql_of("SELECT name FROM mcp_servers"), "weather");
}

TEST_F(ServerAdmin, ConfigStartupSealsSecretValuesAndShowsThemMasked) {
  // The fixture's directory serves as the project root, whose install key seals the secret values.
  const project::Root root{dir_.path()};
  // Covers the edge cases of a pair: a value containing "=", a key given twice, an entry without
  // "=" and an empty value.
  ASSERT_TRUE(config_startup(*db_, root, "weather",
                             {"region=eu=west", "api_key=sk-1", "bad", "region=us=east", "Auth_Header=Bearer x",
                              "empty="},
                             sink()));
  // The warning comes before the heading, because the pairs are parsed first. The keys are listed
  // in byte order, which puts "Auth_Header" ahead of "api_key", and the later region replaced the
  // earlier one.
  EXPECT_EQ(take(), (Lines{"\u26A0\uFE0F  Invalid format: 'bad' (expected key=value)",
                           "\U0001F527 Configuring startup arguments for server: weather", "  --Auth_Header: ***",
                           "  --api_key: ***", "  --empty: ", "  --region: us=east",
                           "\u2705 Startup configuration updated for: weather",
                           "\U0001F4A1 Reconnect the server to apply changes: orv-core reconnect weather"}));
  // The split is at the first "=", so "region=us=east" stores "us=east".
  EXPECT_EQ(sql_of("SELECT json_extract(metadata, '$.startup_config.region') FROM mcp_servers WHERE name = 'weather'"),
            "us=east");
  EXPECT_EQ(sql_of("SELECT json_extract(metadata, '$.startup_config.empty') FROM mcp_servers WHERE name = 'weather'"),
            "");
  // The prefix shows that the stored value is sealed, not merely masked on screen.
  for (const char* key : {"api_key", "Auth_Header"}) {
    const std::string stored = sql_of(std::string("SELECT json_extract(metadata, '$.startup_config.") + key +
                                      "') FROM mcp_servers WHERE name = 'weather'");
    EXPECT_TRUE(stored.starts_with("enc:v2:")) << key << ": " << stored;
  }
  // Searches the whole metadata text, so a plain copy of a secret under any other key would be
  // found too.
  EXPECT_EQ(sql_of("SELECT COUNT(*) FROM mcp_servers WHERE metadata LIKE '%sk-1%' OR metadata LIKE '%Bearer%'"), "0");

  // Nothing valid: two lines, nothing written.
  const std::string before = sql_of("SELECT metadata FROM mcp_servers WHERE name = 'weather'");
  ASSERT_TRUE(config_startup(*db_, root, "weather", {"novalue"}, sink()));
  EXPECT_EQ(take(), (Lines{"\u26A0\uFE0F  Invalid format: 'novalue' (expected key=value)",
                           "\u274C No valid startup configuration provided", "\U0001F4A1 Use format: --set key=value"}));
  // The text is compared as a whole, so even a rewrite that only added an empty startup_config
  // would fail.
  EXPECT_EQ(sql_of("SELECT metadata FROM mcp_servers WHERE name = 'weather'"), before);

  // The pair is valid, so the failure comes from the server lookup. Its text goes both to the sink
  // and into the error.
  Status missing = config_startup(*db_, root, "ghost", {"a=1"}, sink());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Server not found: ghost");
  EXPECT_EQ(take(), Lines{"\u274C Server not found: ghost"});
}

TEST(StartupKeys, SecretWordsInAnyCase) {
  // The words count in any case and inside longer names, as in "github_token" and "OAUTH_URL"; a
  // fragment such as "tok" or an empty key does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"api_key", true},   {"APIKEY", true},    {"github_token", true}, {"client_secret", true},
      {"Password", true},  {"credentials", true}, {"authorization", true}, {"OAUTH_URL", true},
      {"region", false},   {"port", false},     {"", false},            {"tok", false},
  };
  for (const auto& [key, secret] : cases) EXPECT_EQ(is_secret_startup_key(key), secret) << key;
}

TEST_F(ServerAdmin, MacOnlyServersSwitchedOffOnTheirOwnConnection) {
  add("orv-mac-control");
  add("imessage");
  // Sets the flag to NULL, to check that a condition on active = 1 alone is not what selects the
  // rows.
  exec(*db_, "UPDATE mcp_servers SET active = NULL WHERE name = 'imessage'");
  Lines err;
  const LineSink to_err = [&](std::string_view line) { err.emplace_back(line); };
  // Takes the directory, not db_: the function opens orv-core.db there itself while the fixture's
  // connection stays open, and the checks below read its changes through the fixture's connection.
  EXPECT_EQ(switch_off_mac_only_servers(dir_.path(), to_err), 2);
  EXPECT_EQ(err, Lines{"[platform] switched off 2 Mac-only server(s) (this isn't a Mac): orv-mac-control, imessage"});
  EXPECT_EQ(sql_of("SELECT name || ' ' || ifnull(active, 'NULL') FROM mcp_servers WHERE name = 'orv-mac-control'"),
            "orv-mac-control 0");
  // A NULL flag counts as on, so it is switched off too.
  EXPECT_EQ(sql_of("SELECT ifnull(active, 'NULL') FROM mcp_servers WHERE name = 'imessage'"), "0");
  // Now just one of the two is on, so the count has to drop to 1.
  exec(*db_, "UPDATE mcp_servers SET active = 1 WHERE name = 'imessage'");
  err.clear();
  EXPECT_EQ(switch_off_mac_only_servers(dir_.path(), to_err), 1);
  // Both names, whichever was switched.
  EXPECT_EQ(err, Lines{"[platform] switched off 1 Mac-only server(s) (this isn't a Mac): orv-mac-control, imessage"});
  // A server that is not Mac-only keeps its flag through both runs.
  EXPECT_EQ(sql_of("SELECT active FROM mcp_servers WHERE name = 'weather'"), "1");

  err.clear();
  // Both are already off, so nothing is switched and no line is written; repeating the call is
  // harmless.
  EXPECT_EQ(switch_off_mac_only_servers(dir_.path(), to_err), 0);
  EXPECT_TRUE(err.empty());

  // Opening a SQLite file normally creates it when it is absent, so the test also checks that no
  // database appears in the empty directory.
  testing::TempDir empty;
  EXPECT_EQ(switch_off_mac_only_servers(empty.path(), to_err), 0);
  EXPECT_FALSE(fs::exists(empty.path() / "orv-core.db"));
}

}  // namespace
}  // namespace orv::cli::servers
