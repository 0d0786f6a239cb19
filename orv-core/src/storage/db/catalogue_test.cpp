// The server catalogue on a real core file: replaces that fail half-way or
// race a reader in another process leave the old catalogue whole; the
// person's settings survive a rediscovery; the stored forms; the listings'
// NULL and empty-text rules; the searches and single reads.
#include "db/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "records/mcp_catalogue.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::db {
namespace {

using nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using records::Prompt;
using records::Resource;
using records::Tool;
using Strings = std::vector<std::string>;

// Leaving out the description or schema gives an absent value, not an empty one, so a test can
// tell how the replace stores absence from how it stores an empty text.
Tool tool(std::string name, std::optional<std::string> description = std::nullopt,
          std::optional<json> schema = std::nullopt) {
  return Tool{std::move(name), std::move(description), std::move(schema)};
}

// Turns a read into a text that can be compared. A read that succeeds against expectation gives
// "<no error>", which shows up as a plain mismatch instead of asking a good result for its error.
template <class T>
std::string error_of(const Result<T>& read) {
  return read ? "<no error>" : read.error().message();
}

// Gives each test its own core file in a temporary directory, with three servers under fixed ids:
// 1 alpha, 2 Zeta, 3 empty. The capital in Zeta matters to the order tests, since it sorts before
// alpha by bytes but after it by alphabet.
class Catalogue : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests may use db_ unchecked. The
  // rows that refer to servers are deleted before the servers themselves, and the new ids are
  // written out because the tests pass them as numbers.
  void SetUp() override {
    auto opened = Database::new_(path());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // Only the servers of the test: a new file ships with some of its own.
    exec(*db_,
         "DELETE FROM tools; DELETE FROM prompts; DELETE FROM resources; DELETE FROM mcp_servers;"
         "INSERT INTO mcp_servers (id, name, command, args) VALUES (1, 'alpha', 'x', '[]'), "
         "(2, 'Zeta', 'x', '[]'), (3, 'empty', 'x', '[]')");
  }
  std::string path() const { return (dir_.path() / "orv-core.db").string(); }
  // The ASSERT leaves only this helper: after a failed replace the failure is recorded, but the
  // calling test goes on with its next line.
  void replace_tools(std::int64_t server, const std::vector<Tool>& tools) {
    auto st = db_->replace_server_tools(server, tools);
    ASSERT_TRUE(st) << st.error().message();
  }
  // Shows each row as one text: name, description, schema, enabled, timeout, intents. SQLite's
  // quote() keeps the cases apart, since NULL prints as NULL, an empty text as '' and a number
  // without quotes; a bare || would turn the whole row into NULL as soon as one column is NULL.
  Strings tool_rows(std::int64_t server) {
    return texts(*db_,
                 "SELECT name || '|' || quote(description) || '|' || quote(input_schema) || "
                 "'|' || quote(enabled) || '|' || quote(timeout_seconds) || '|' || "
                 "quote(required_intents) FROM tools WHERE server_id = " +
                     std::to_string(server) + " ORDER BY name");
  }

  // Declared before db_ so that it is destroyed after it: the fixture lets go of the database
  // before the directory holding its file goes away.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(Catalogue, StoredFormsAreCompactSortedJsonAndEmptyTextsNeverNull) {
  // The schema is given with "type" first and is expected back with "properties" first and no
  // spaces, because nlohmann::json keeps object keys sorted and dumps compactly by default. The
  // order of keys a server sent is therefore not kept.
  replace_tools(
      1, {tool("read_file", "Reads a file",
               json::parse(R"({"type": "object", "properties": {"path": {"type": "string"}}})")),
          tool("bare")});
  EXPECT_EQ(tool_rows(1),
            (Strings{"bare|''|''|1|NULL|NULL",
                     "read_file|'Reads a file'|'{\"properties\":{\"path\":{\"type\":\"string\"}},"
                     "\"type\":\"object\"}'|1|NULL|NULL"}));

  // Given in non-alphabetical order, so that the read by id below also shows that rows are
  // inserted in the order reported.
  const std::vector<Prompt> prompts{
      {"summarise", std::nullopt, json::parse(R"([{"name": "text"}])")},
      {"plain", "Says hi", std::nullopt}};
  ASSERT_TRUE(db_->replace_server_prompts(1, prompts));
  EXPECT_EQ(texts(*db_,
                  "SELECT name || '|' || quote(description) || '|' || quote(arguments) FROM "
                  "prompts ORDER BY id"),
            (Strings{"summarise|''|'[{\"name\":\"text\"}]'", "plain|'Says hi'|''"}));

  const std::vector<Resource> resources{{"file:///a", std::nullopt, std::nullopt, std::nullopt},
                                        {"file:///b", "B", "The b file", "text/plain"}};
  ASSERT_TRUE(db_->replace_server_resources(1, resources));
  EXPECT_EQ(texts(*db_,
                  "SELECT uri || '|' || quote(name) || '|' || quote(description) || '|' || "
                  "quote(mime_type) FROM resources ORDER BY id"),
            (Strings{"file:///a|''|''|''", "file:///b|'B'|'The b file'|'text/plain'"}));

  // The empty texts read back present where rows are listed as stored and
  // absent where the client's records are rebuilt.
  EXPECT_EQ(db_->list_server_tools("alpha").value().front(),
            (ToolCatalogEntry{"alpha", "bare", "", ""}));
  // Same server, other order: this listing gives read_file before bare, as reported, while
  // list_server_tools above has bare at its front because it sorts by name.
  EXPECT_EQ(db_->list_enabled_server_tools("alpha").value(),
            (std::vector<Tool>{
                tool("read_file", "Reads a file",
                     json::parse(R"({"properties":{"path":{"type":"string"}},"type":"object"})")),
                tool("bare")}));
  EXPECT_EQ(db_->get_tool_input_schema("alpha", "bare").value(), std::nullopt);
  // The round trip is lossless for these values: an absent description is stored as '' and comes
  // back absent. A description that was given as an empty text would come back absent too.
  EXPECT_EQ(db_->list_server_prompts("alpha").value(), prompts);
  EXPECT_EQ(db_->list_server_resources("alpha").value(), resources);
}

// One of the three catalogues of a server, written and read through its
// own replace and listing.
struct Kind {
  // Pasted unquoted into SQL by the tests, so it has to be the exact table name.
  std::string table;
  std::function<Status(Database&, std::int64_t, int)> replace_with;  // items "n0".."n<count-1>"
  std::function<Strings(Database&)> listed;                          // names listed for alpha
};

// Lets one test body run over tools, prompts and resources. Tools are listed through the enabled
// listing, which works here because newly stored tools start enabled.
std::vector<Kind> kinds() {
  auto names = [](int count, std::string_view prefix) {
    Strings out;
    for (int i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
  };
  // The writers capture by value: each holds its own copy of the names lambda, which would be gone
  // after the return if it were captured by reference.
  return {
      {"tools",
       [=](Database& db, std::int64_t server, int count) {
         std::vector<Tool> items;
         for (auto& n : names(count, "t")) items.push_back(tool(n, "d", json::object()));
         return db.replace_server_tools(server, items);
       },
       [](Database& db) {
         Strings out;
         // The list gets a variable of its own because looping directly over .value() of a
         // temporary result could leave the loop reading a destroyed object; before C++23 the
         // temporary is not kept alive for the loop.
         auto listed = db.list_enabled_server_tools("alpha").value();
         for (auto& t : listed) out.push_back(t.name);
         return out;
       }},
      {"prompts",
       [=](Database& db, std::int64_t server, int count) {
         std::vector<Prompt> items;
         for (auto& n : names(count, "p")) items.push_back({n, "d", json::array()});
         return db.replace_server_prompts(server, items);
       },
       [](Database& db) {
         Strings out;
         auto listed = db.list_server_prompts("alpha").value();
         for (auto& p : listed) out.push_back(p.name);
         return out;
       }},
      {"resources",
       [=](Database& db, std::int64_t server, int count) {
         std::vector<Resource> items;
         // Uri, name, description, MIME type. The uri carries the generated text, since it is what
         // identifies a resource and what the listing below returns.
         for (auto& n : names(count, "r")) items.push_back({n, "n", "d", "text/plain"});
         return db.replace_server_resources(server, items);
       },
       [](Database& db) {
         Strings out;
         auto listed = db.list_server_resources("alpha").value();
         for (auto& r : listed) out.push_back(r.uri);
         return out;
       }},
  };
}

TEST_F(Catalogue, AReplaceThatFailsHalfWayLeavesThePreviousCatalogue) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.table);
    ASSERT_TRUE(kind.replace_with(*db_, 1, 2));
    const Strings before = kind.listed(*db_);
    ASSERT_EQ(before.size(), 2u);
    // The trigger counts inserts and refuses the fourth. RAISE(ABORT) undoes just the statement
    // that hit it, so the three inserts before it stay in place unless the replace rolls back its
    // own work.
    exec(*db_,
         "CREATE TABLE inserts (n INTEGER); INSERT INTO inserts VALUES (0);"
         "CREATE TRIGGER fourth BEFORE INSERT ON " +
             kind.table +
             " BEGIN UPDATE inserts SET n = n + 1;"
             " SELECT RAISE(ABORT, 'fourth insert refused') WHERE (SELECT n FROM inserts) = 4;"
             " END");

    // Six items against two stored ones leave four new names, so a fourth insert is reached even
    // if the two known names are updated in place and not inserted again.
    auto failed = kind.replace_with(*db_, 1, 6);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(), ::testing::HasSubstr("fourth insert refused"));
    EXPECT_EQ(kind.listed(*db_), before);
    // Counts the raw table as well, because the listing shows only alpha's rows and could hide
    // leftovers.
    EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM " + kind.table), "2");
    // The next kind creates a trigger and a counter under the same names, so both must be gone,
    // and the counter must start from 0 again.
    exec(*db_, "DROP TRIGGER fourth; DROP TABLE inserts");
  }
}

TEST_F(Catalogue, AReaderInAnotherProcessNeverSeesAReplaceHalfDone) {
  // Keeps the vector alive for the whole test, as the reference taken next points into it.
  const auto all = kinds();
  const Kind& tools = all.front();
  // Three tools are stored before the fork, so even a read that comes before the writer's first
  // commit sees one of the two allowed sizes.
  ASSERT_TRUE(tools.replace_with(*db_, 1, 3));
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child opens the file anew, since an SQLite connection must not be carried over a fork.
    // It leaves through _Exit, which skips destructors and exit handlers, so it does not run the
    // fixture's cleanup of the directory the parent still uses. Exit code 3 means the open failed,
    // 2 that a replace failed.
    auto db = Database::open_existing(path());
    if (!db) std::_Exit(3);
    // Even rounds write 40 tools and odd rounds 3, so round 0 grows the list and round 199 leaves
    // it at 3. Sizes this far apart make a partly written list easy to recognise.
    for (int round = 0; round < 200; ++round)
      if (!tools.replace_with(**db, 1, round % 2 ? 3 : 40)) std::_Exit(2);
    std::_Exit(0);
  }
  std::set<std::size_t> seen;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so the parent keeps reading until
  // the writer ends; the call that ends the loop also fills in status.
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    auto listed = db_->list_server_tools("alpha");
    ASSERT_TRUE(listed) << listed.error().message();
    seen.insert(listed->size());
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Which sizes turn up depends on timing, so the check is only that nothing other than 3 or 40
  // was seen; 0 would mean the delete was visible before the inserts.
  for (std::size_t n : seen) EXPECT_TRUE(n == 3 || n == 40) << "a reader saw " << n << " tools";
}

TEST_F(Catalogue, ARediscoveryKeepsWhatThePersonSetOnToolsStillReported) {
  replace_tools(1, {tool("kept", "old"), tool("dropped"), tool("other")});
  replace_tools(2, {tool("kept")});
  exec(*db_,
       "UPDATE tools SET enabled = 0, timeout_seconds = 45, required_intents = 'debug' "
       "WHERE server_id = 1 AND name = 'kept'");
  // Remembered to show that the row itself survives: a delete followed by an insert that copied
  // the settings could pass the column checks yet change the id.
  const std::string kept_id =
      one(*db_, "SELECT id FROM tools WHERE server_id = 1 AND name = 'kept'");

  replace_tools(
      1, {tool("new", "fresh"), tool("kept", "new text", json{{"type", "object"}}), tool("other")});

  // For kept, the description and schema are the new ones, while 0, 45 and 'debug' are what the
  // UPDATE set. The tool dropped is gone because the second report lacks it, and new starts with
  // the defaults.
  EXPECT_EQ(tool_rows(1), (Strings{"kept|'new text'|'{\"type\":\"object\"}'|0|45|'debug'",
                                   "new|'fresh'|''|1|NULL|NULL", "other|''|''|1|NULL|NULL"}));
  EXPECT_EQ(one(*db_, "SELECT id FROM tools WHERE server_id = 1 AND name = 'kept'"), kept_id);
  // The timeout is still readable although the tool is disabled.
  EXPECT_EQ(db_->get_tool_timeout("alpha", "kept").value(), 45);
  Strings enabled;
  auto listed = db_->list_enabled_server_tools("alpha").value();
  for (auto& t : listed) enabled.push_back(t.name);
  // Disabled kept is left out. Here other comes before new although it was reported after it: a
  // surviving row holds its old place and new rows follow.
  EXPECT_EQ(enabled, (Strings{"other", "new"}));
  // The other server's tool of the same name is its own.
  EXPECT_EQ(tool_rows(2), (Strings{"kept|''|''|1|NULL|NULL"}));

  // An empty report is a valid one and clears the server's tools, settings included, without
  // touching those of server 2.
  replace_tools(1, {});
  EXPECT_EQ(tool_rows(1), Strings{});
  EXPECT_EQ(tool_rows(2).size(), 1u);
}

TEST_F(Catalogue, ANameReportedTwiceIsStoredOnceAsFirstGiven) {
  // The repeated x is skipped without an error and its text does not overwrite the first one; y,
  // which stands between the two, is stored as usual.
  replace_tools(1, {tool("x", "first"), tool("y"), tool("x", "second")});
  EXPECT_EQ(tool_rows(1), (Strings{"x|'first'|''|1|NULL|NULL", "y|''|''|1|NULL|NULL"}));

  ASSERT_TRUE(db_->replace_server_prompts(
      1, std::vector<Prompt>{{"p", "first", std::nullopt}, {"p", "second", std::nullopt}}));
  EXPECT_EQ(texts(*db_, "SELECT name || '|' || description FROM prompts"), (Strings{"p|first"}));

  // Resources are told apart by uri, so the second entry is dropped even though its name differs.
  ASSERT_TRUE(db_->replace_server_resources(
      1, std::vector<Resource>{{"u", "first", std::nullopt, std::nullopt},
                               {"u", "second", std::nullopt, std::nullopt}}));
  EXPECT_EQ(texts(*db_, "SELECT uri || '|' || name FROM resources"), (Strings{"u|first"}));
}

TEST_F(Catalogue, AServerThatIsNotRegisteredGetsNoRows) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.table);
    // No server has id 99. The refusal comes from SQLite's foreign key check, which by default is
    // off until a connection turns it on, so this also depends on Database opening its connections
    // with it enabled.
    auto refused = kind.replace_with(*db_, 99, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM " + kind.table), "0");
  }
}

TEST_F(Catalogue, RebuiltRecordsReadNullAndEmptyTextAsAbsentAndBadJsonAsAbsent) {
  // Written with plain SQL because the replaces store absent values as '' and schemas as valid
  // JSON, and so could not produce these rows.
  exec(*db_,
       "INSERT INTO tools (id, server_id, name, description, input_schema, enabled) VALUES "
       "(1, 1, 'nulls', NULL, NULL, 1), (2, 1, 'empties', '', '', NULL), "
       "(3, 1, 'broken', 'd', '{\"type\":', 1), (4, 1, 'trailing', 'd', '{} x', 1), "
       "(5, 1, 'spaced', 'd', '  {\"a\": 1}\n', 1), (6, 1, 'off', 'd', '{}', 0);"
       "INSERT INTO prompts (server_id, name, description, arguments) VALUES "
       "(1, 'p1', NULL, NULL), (1, 'p2', '', 'not json'), (1, 'p3', 'd', '[1]');"
       "INSERT INTO resources (server_id, uri, name, description, mime_type) VALUES "
       "(1, 'u1', NULL, '', 'text/plain'), (1, 'u2', '', NULL, NULL)");
  // Only off is missing: an enabled column of NULL, as on empties, counts as enabled. Broken JSON
  // costs a tool its schema but not its place in the list. In trailing, the text after {} spoils
  // the whole schema, while the white space around the object in spaced does no harm.
  EXPECT_EQ(db_->list_enabled_server_tools("alpha").value(),
            (std::vector<Tool>{tool("nulls"), tool("empties"), tool("broken", "d"),
                               tool("trailing", "d"), tool("spaced", "d", json{{"a", 1}})}));
  EXPECT_EQ(db_->list_server_prompts("alpha").value(),
            (std::vector<Prompt>{{"p1", std::nullopt, std::nullopt},
                                 {"p2", std::nullopt, std::nullopt},
                                 {"p3", "d", json::array({1})}}));
  EXPECT_EQ(db_->list_server_resources("alpha").value(),
            (std::vector<Resource>{{"u1", std::nullopt, std::nullopt, "text/plain"},
                                   {"u2", std::nullopt, std::nullopt, std::nullopt}}));
  // Stored rows keep NULL apart from the empty text, and the disabled tool.
  EXPECT_EQ(db_->list_server_tools("alpha").value(),
            (std::vector<ToolCatalogEntry>{{"alpha", "broken", "d", "{\"type\":"},
                                           {"alpha", "empties", "", ""},
                                           {"alpha", "nulls", std::nullopt, std::nullopt},
                                           {"alpha", "off", "d", "{}"},
                                           {"alpha", "spaced", "d", "  {\"a\": 1}\n"},
                                           {"alpha", "trailing", "d", "{} x"}}));
  // Zeta is registered but has nothing stored, nobody is not registered at all. Both give an empty
  // list and no error, so a caller cannot tell them apart from these reads.
  for (auto server : {"Zeta", "nobody"}) {
    EXPECT_EQ(db_->list_enabled_server_tools(server).value(), std::vector<Tool>{});
    EXPECT_EQ(db_->list_server_prompts(server).value(), std::vector<Prompt>{});
    EXPECT_EQ(db_->list_server_resources(server).value(), std::vector<Resource>{});
  }
}

TEST_F(Catalogue, AValueOfAnotherStorageClassFailsTheWholeList) {
  // One row that cannot be read as the expected type, the read that meets it, and the exact
  // message that read must give.
  struct Case {
    std::string_view bad_row;
    std::function<std::string(Database&)> read;  // the error's message
    std::string_view error;
  };
  // Text columns turn numbers into text on the way in, so a BLOB is what a
  // text column can hold of another class.
  const std::vector<Case> cases{
      {"INSERT INTO tools (server_id, name, description) VALUES (1, 'b', x'64')",
       [](Database& db) { return error_of(db.list_server_tools("alpha")); },
       "Invalid column type at index: 2, name: description"},
      {"INSERT INTO tools (server_id, name, input_schema) VALUES (1, 'b', x'7b7d')",
       [](Database& db) { return error_of(db.list_enabled_server_tools("alpha")); },
       "Invalid column type at index: 2, name: input_schema"},
      {"INSERT INTO tools (server_id, name) VALUES (1, x'62')",
       [](Database& db) { return error_of(db.list_all_tools()); },
       "Invalid column type at index: 1, name: name"},
      {"INSERT INTO prompts (server_id, name, arguments) VALUES (1, 'b', x'5b5d')",
       [](Database& db) { return error_of(db.list_server_prompts("alpha")); },
       "Invalid column type at index: 2, name: arguments"},
      {"INSERT INTO resources (server_id, uri, mime_type) VALUES (1, 'b', x'74')",
       [](Database& db) { return error_of(db.list_server_resources("alpha")); },
       "Invalid column type at index: 3, name: mime_type"},
      {"INSERT INTO tools (server_id, name, input_schema) VALUES (1, 'b', NULL)",
       [](Database& db) { return error_of(db.get_tool_input_schema("alpha", "b")); },
       "Invalid column type Null at index: 0, name: input_schema"},
      {"INSERT INTO tools (server_id, name, timeout_seconds) VALUES (1, 'b', 'forty-five')",
       [](Database& db) { return error_of(db.get_tool_timeout("alpha", "b")); },
       "Invalid column type Text at index: 0, name: timeout_seconds"},
      {"INSERT INTO tools (server_id, name, description) VALUES (1, 'b', x'64')",
       [](Database& db) { return error_of(db.find_tool("b")); },
       "Invalid column type at index: 1, name: description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_row);
    // Puts a readable row 'a' beside the bad one in each table, so a listing that returned what it
    // could read and dropped the rest would give "<no error>" and fail the comparison.
    exec(*db_,
         "DELETE FROM tools; DELETE FROM prompts; DELETE FROM resources;"
         "INSERT INTO tools (server_id, name) VALUES (1, 'a');"
         "INSERT INTO prompts (server_id, name) VALUES (1, 'a');"
         "INSERT INTO resources (server_id, uri) VALUES (1, 'a')");
    exec(*db_, c.bad_row);
    EXPECT_EQ(c.read(*db_), c.error);
  }
}

TEST_F(Catalogue, SearchesMatchLikePatternsAndListByServerThenToolByteWise) {
  replace_tools(1, {tool("read_file", "Reads"), tool("axb"), tool("write", "Writes a_b")});
  replace_tools(2, {tool("b_tool", "Zeta's")});
  auto names = [](const Result<std::vector<ToolCatalogEntry>>& listed) {
    Strings out;
    for (auto& e : listed.value()) out.push_back(e.server + "/" + e.name);
    return out;
  };
  // Capital Z has a lower byte value than small a, so Zeta's tool leads; an order that ignored
  // case would put it last.
  const Strings all{"Zeta/b_tool", "alpha/axb", "alpha/read_file", "alpha/write"};
  EXPECT_EQ(names(db_->list_all_tools()), all);
  EXPECT_EQ(names(db_->search_tools("")), all);
  // The underscore is a LIKE wildcard for one character, so a_b finds axb by its name, and write
  // by the literal a_b in its description.
  EXPECT_EQ(names(db_->search_tools("a_b")), (Strings{"alpha/axb", "alpha/write"}));
  // LIKE ignores case for ASCII letters, so READ finds read_file.
  EXPECT_EQ(names(db_->search_tools("READ")), (Strings{"alpha/read_file"}));
  // The match is on the description "Zeta's". The apostrophe has to reach SQLite as part of the
  // pattern; if it ended a string literal, the statement would not parse.
  EXPECT_EQ(names(db_->search_tools("zeta'")), (Strings{"Zeta/b_tool"}));
  EXPECT_EQ(names(db_->search_tools("nothing")), Strings{});
  EXPECT_EQ(names(db_->list_server_tools("alpha")),
            (Strings{"alpha/axb", "alpha/read_file", "alpha/write"}));
  // Unlike the search, the server name is compared exactly, so another case counts as an unknown
  // server.
  EXPECT_EQ(names(db_->list_server_tools("ALPHA")), Strings{});
}

TEST_F(Catalogue, SingleReadsGiveNothingForWhatIsNotStored) {
  replace_tools(2, {tool("shared", "from Zeta", json{{"type", "object"}})});
  replace_tools(1, {tool("shared", "from alpha"), tool("timed")});
  exec(*db_,
       "UPDATE tools SET timeout_seconds = 45 WHERE name = 'timed';"
       "INSERT INTO tools (server_id, name, input_schema) VALUES (1, 'garbled', 'not json');"
       "INSERT INTO prompts (server_id, name) VALUES (1, 'p');"
       "INSERT INTO resources (server_id, uri) VALUES (1, 'u1'), (1, 'u2')");

  // Two servers offer shared and one is returned: Zeta, which was stored first and also sorts
  // first by bytes. The schema comes back as stored text, not parsed.
  EXPECT_EQ(db_->find_tool("shared").value(),
            (ToolProviderRow{"Zeta", "from Zeta", "{\"type\":\"object\"}"}));
  EXPECT_EQ(db_->find_tool("missing").value(), std::nullopt);

  EXPECT_EQ(db_->get_tool_input_schema("Zeta", "shared").value(), (json{{"type", "object"}}));
  // A stored text that does not parse reads as no schema, the same answer as for a missing tool or
  // server, and not as an error.
  EXPECT_EQ(db_->get_tool_input_schema("alpha", "garbled").value(), std::nullopt);
  EXPECT_EQ(db_->get_tool_input_schema("alpha", "missing").value(), std::nullopt);
  EXPECT_EQ(db_->get_tool_input_schema("nobody", "shared").value(), std::nullopt);

  EXPECT_EQ(db_->get_tool_timeout("alpha", "timed").value(), 45);
  // The tool exists but its timeout is NULL, which reads as nothing; in the next line the tool
  // exists only under the other server.
  EXPECT_EQ(db_->get_tool_timeout("alpha", "shared").value(), std::nullopt);
  EXPECT_EQ(db_->get_tool_timeout("Zeta", "timed").value(), std::nullopt);

  // Alpha's three tools are shared, timed and garbled, so a tool whose schema is unreadable still
  // counts. An unregistered server gives zeros, not an error.
  EXPECT_EQ(db_->server_capability_counts("alpha").value(), (CapabilityCounts{3, 1, 2}));
  EXPECT_EQ(db_->server_capability_counts("empty").value(), (CapabilityCounts{0, 0, 0}));
  EXPECT_EQ(db_->server_capability_counts("nobody").value(), (CapabilityCounts{0, 0, 0}));
  // The stored text itself, for callers that pass it on unchanged; a NULL
  // schema reads as nothing too.
  exec(*db_, "INSERT INTO tools (server_id, name, input_schema) VALUES (1, 'unset', NULL)");
  EXPECT_EQ(db_->get_tool_input_schema_text("Zeta", "shared").value(), "{\"type\":\"object\"}");
  // Text that is not valid JSON is held back here as well, so a caller that passes the result on
  // does not forward a broken schema.
  EXPECT_EQ(db_->get_tool_input_schema_text("alpha", "garbled").value(), std::nullopt);
  // Here a NULL schema gives nothing, whereas get_tool_input_schema reports a column type error
  // for it, as the storage class test expects.
  EXPECT_EQ(db_->get_tool_input_schema_text("alpha", "unset").value(), std::nullopt);
  EXPECT_EQ(db_->get_tool_input_schema_text("nobody", "shared").value(), std::nullopt);
}

}  // namespace
}  // namespace orv::db
