// The memory tools on their own: argument checks, the entity answer text,
// the vault rule of the entity lookup over a real memory.db, the note sent
// to a loopback gateway stand-in, the briefing read from a gateway.db
// fixture, and the errors of a search with no daemon.
#include "mcp_server/memory_tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"
#include "mcp_server/context.h"
#include "memory/entity_statements.h"
#include "support/free_port.h"
#include "support/gateway_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;
namespace ent = memory::entities;
using Tool = Result<json> (*)(const json&, const ServerContext&);

// Folds success and failure into one string, so a table of cases can compare either outcome with a
// single EXPECT_EQ. A success must hold a first content item with a "text" string, since at()
// throws on anything else and that fails the test.
std::string text_of(const Result<json>& r) {
  if (!r) return "error: " + r.error().message();
  return r->at("content").at(0).at("text").get<std::string>();
}

// The mirror of text_of: an unexpected success comes back as "ok: " and the dumped JSON, which
// matches no expected message here and shows in the failure output what the tool answered.
std::string error_of(const Result<json>& r) { return r ? "ok: " + r->dump() : r.error().message(); }

// A project folder of its own: memory.db and gateway.db are looked for
// there, and the gateway's port is read from its .env.
class MemoryTools : public ::testing::Test {
 protected:
  // The remember tests put WEB_PORT in this folder's .env, so a value inherited from the shell
  // must not compete with it.
  void SetUp() override {
    dir_.write(".orv/.keep", "");
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("WEB_PORT", nullptr);
  }
  // Only names the path. The file appears once memory() or a test opens it, so a test of the
  // missing store simply does neither.
  std::filesystem::path memory_file() const { return dir_.path() / "memory.db"; }
  // The connection closes on return, before a tool opens its own. A failed ASSERT leaves only this
  // helper, not the test that called it, so the test carries on and fails again further down.
  void memory(const std::string& sql) {
    auto db = db::Database::new_memory(memory_file().string());
    ASSERT_TRUE(db) << db.error().chain();
    testing::exec(**db, sql);
  }
  // Sets the two vault fields and leaves the rest of the context at its defaults.
  ServerContext context(std::string vault = "work", bool held = false) const {
    ServerContext c;
    c.vault = std::move(vault);
    c.vault_held = held;
    return c;
  }
  // Members are destroyed in reverse order, so env_ goes before the folder that its
  // ORV_PROJECT_PATH names.
  testing::TempDir dir_;
  testing::EnvGuard env_;
};

// The last two rows are the control: their arguments are valid, so they get past the checks and
// fail on the store instead.
TEST_F(MemoryTools, ArgumentErrorsComeBeforeTheMemoryStore) {
  // No memory.db exists, so an argument that passed would meet the store's error.
  struct Case {
    Tool tool;
    json arguments;
    const char* error;
  };
  // Expected for three kinds of useless request: "kinds" alone selects nothing, "none; - ; **"
  // leaves no usable name, and 42 or 2.0 has the wrong type. The integer -1 is refused as a "top"
  // as well, while 0 passes in the last row.
  const char* entities_required = "'names' (array or string), 'text', or 'top' is required";
  // A note is measured after trimming: " a " leaves one character and is refused, whereas the two
  // characters of "  ab \n" are accepted in RememberPostsTheNoteToTheCaptureLane.
  const Case cases[] = {
      {&tool_memory_search, json::object(), "'query' is required"},
      {&tool_memory_search, {{"query", " \t\n"}}, "'query' is required"},
      {&tool_memory_search, {{"query", 7}}, "'query' is required"},
      {&tool_memory_context, {{"topic", ""}}, "'topic' is required"},
      {&tool_memory_context, {{"topic", json::array({"x"})}}, "'topic' is required"},
      {&tool_entities_lookup, {{"kinds", "person"}}, entities_required},
      {&tool_entities_lookup, {{"names", "none; - ; **"}, {"top", -1}}, entities_required},
      {&tool_entities_lookup, {{"names", 42}, {"top", 2.0}}, entities_required},
      {&tool_remember, {{"text", " a "}}, "'text' is required"},
      {&tool_remember, {{"text", 12}}, "'text' is required"},
      {&tool_memory_search, {{"query", "tea"}}, "memory is unavailable \u2014 no memory store on this install"},
      {&tool_entities_lookup, {{"top", 0}}, "memory is unavailable \u2014 no memory store on this install"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.tool(c.arguments, context())), c.error) << c.arguments.dump();
}

TEST(EntityAnswer, RendersEachEntry) {
  // Longer than the 400 characters that an answer line keeps of a fact, so the expected c3 line
  // ends after 400 with no ellipsis.
  const std::string long_line(450, 'x');
  // The three dates go in the order valid, invalid, created. They share one type, so swapping two
  // of them would still compile.
  const auto fact = [](std::string id, std::string text, std::optional<std::string> valid,
                       std::optional<std::string> invalid, std::optional<std::string> created) {
    ent::EntityFact f;
    f.chunk_id = std::move(id);
    f.text = std::move(text);
    f.valid_at = std::move(valid);
    f.invalid_at = std::move(invalid);
    f.created_at = std::move(created);
    return f;
  };
  const auto none = std::nullopt;
  // The leading blank lines are skipped and the first real line loses its indent and its '\r'.
  // With both dates present valid_at wins over created_at, and only its day is shown: 2024-02-01,
  // not 2023-01-01.
  const ent::EntityFact blank_first = fact("c1", "\n  \r\n  First real line  \r\nsecond", "2024-02-01 00:00:00",
                                           none, "2023-01-01 00:00:00");
  // Without a valid_at the date falls back to created_at, 2024-01-05. The invalid_at date is not
  // printed; its presence adds "(superseded)".
  const ent::EntityFact superseded = fact("c2", "Old address", none, "2024-03-01", "2024-01-05 00:00:00");
  // With neither date the line has no parentheses at all, and the second line, "rest", is dropped.
  const ent::EntityFact undated = fact("c3", long_line + "\nrest", none, none, none);
  // With no real line the text is empty, which leaves the three spaces before "(2024)" in the
  // expected answer. A date shorter than a full day is printed as it stands.
  const ent::EntityFact all_blank = fact("c4", " \n\t\n", "2024", none, none);
  // The three shapes of an entry: a name with no entity, an entity with facts, and an entity
  // without any. A found entity is headed by its canonical name, so "Bob" turns into "Robert
  // Smith".
  const std::vector<ent::NameLookup> entries = {
      {"Nobody", std::nullopt, {}},
      {"Bob", ent::EntityRef{7, "Robert Smith", "person"}, {blank_first, superseded, undated, all_blank}},
      {"Acme", ent::EntityRef{9, "Acme Corp", "org"}, {}},
  };
  EXPECT_EQ(render_entity_entries(entries),
            "## Nobody \u2014 no memory of this name\n\n"
            "## Robert Smith (person, entity #7)\n"
            "- [chunk:c1] First real line  (2024-02-01)\n"
            "- [chunk:c2] Old address  (2024-01-05) (superseded)\n"
            "- [chunk:c3] " + std::string(400, 'x') + "\n"
            "- [chunk:c4]   (2024)\n\n"
            "## Acme Corp (org, entity #9)\n"
            "- (known, but no live fact mentions them)");
  // The blank line goes between sections only, so a single section ends without a newline.
  EXPECT_EQ(render_entity_entries({{"Nobody", std::nullopt, {}}}), "## Nobody \u2014 no memory of this name");
  EXPECT_EQ(render_entity_entries({}), "");
}

// Two vaults by scope: "work" holds the work: chunks, "home" the home: ones.
// Grace is known at work and at home, her home facts the newer; Hal only at
// home, and with the most mentions the first of the ranking; Ivy only at
// work, mentioned once.
constexpr const char* kEntitySql =
    "INSERT INTO memory_vaults (name, rules_json) VALUES ('work', '{\"scopes\":[\"work:\"]}'), "
    "('home', '{\"scopes\":[\"home:\"]}');"
    "INSERT INTO memory_entities (id, canonical, kind) VALUES (1, 'Grace Hopper', 'person'), "
    "(2, 'Hal Jordan', 'person'), (3, 'Ivy Lane', 'person');"
    "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES "
    "('grace hopper', 1, 'Grace Hopper', 0), ('hal jordan', 2, 'Hal Jordan', 0), ('ivy lane', 3, 'Ivy Lane', 0);"
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, valid_at) VALUES "
    "('w1', 'MEMORY.md', 1, 1, 'Grace reviews the compiler at work', 'h1', 'm', 'work:eng', '2024-01-01'), "
    "('w2', 'MEMORY.md', 2, 2, 'Grace leads the standards group', 'h2', 'm', 'work:eng', '2024-01-02'), "
    "('w3', 'MEMORY.md', 3, 3, 'Ivy joined the team', 'h3', 'm', 'work:eng', '2024-01-03'), "
    "('p1', 'MEMORY.md', 4, 4, 'Grace grows tomatoes', 'h4', 'm', 'home:garden', '2024-06-01'), "
    "('p2', 'MEMORY.md', 5, 5, 'Grace visits her sister', 'h5', 'm', 'home:family', '2024-06-02'), "
    "('p3', 'MEMORY.md', 6, 6, 'Hal fixed the roof', 'h6', 'm', 'home:house', '2024-06-03'), "
    "('p4', 'MEMORY.md', 7, 7, 'Hal plays chess', 'h7', 'm', 'home:house', '2024-06-04'), "
    "('p5', 'MEMORY.md', 8, 8, 'Hal and Grace at the fair', 'h8', 'm', 'home:house', '2024-06-05'), "
    "('p6', 'MEMORY.md', 9, 9, 'Hal paints the fence', 'h9', 'm', 'home:house', '2024-06-06');"
    "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('w1', 1), ('w2', 1), ('w3', 3), "
    "('p1', 1), ('p2', 1), ('p3', 2), ('p4', 2), ('p5', 2), ('p5', 1), ('p1', 2), ('p2', 2), ('p6', 2);";

// Hal has six mentions in the fixture, Grace five and Ivy one. Without the vault rule "work" would
// therefore see Hal first and Grace's June facts on top, so a filter applied too late or not at
// all changes the expected text.
TEST_F(MemoryTools, EntityFactsComeFromTheCallersVaultOnly) {
  {
    // The entity scan that found these entities made its tables.
    auto db = db::Database::new_memory(memory_file().string());
    ASSERT_TRUE(db) << db.error().chain();
    // Has to run before kEntitySql, which inserts into the entity, alias and mention tables.
    ASSERT_TRUE(ent::ensure_tables_locked(**db));
  }
  memory(kEntitySql);
  // Facts are listed newest valid_at first, so w2 of 2 January stands above w1 of 1 January
  // although w1 was inserted first.
  const std::string grace_at_work =
      "## Grace Hopper (person, entity #1)\n"
      "- [chunk:w2] Grace leads the standards group  (2024-01-02)\n"
      "- [chunk:w1] Grace reviews the compiler at work  (2024-01-01)";
  struct Case {
    json arguments;
    std::string vault;
    std::string text;
  };
  // "top" limits the entities and "top_k" the facts of each: Hal's six home facts are cut to p6,
  // p5 and p4. Names match whatever their case, and the heading shows the stored spelling. In the
  // last row " org , ," comes down to the one kind "org", which none of the three persons has, so
  // the answer is empty.
  const Case cases[] = {
      // The home facts are newer, yet the work client's facts are the work ones.
      {{{"names", "Grace Hopper, Hal Jordan"}}, "work",
       grace_at_work + "\n\n## Hal Jordan \u2014 no memory of this name"},
      // The cut to top_k comes after the vault filter.
      {{{"names", json::array({"grace hopper"})}, {"top_k", 1}}, "work",
       "## Grace Hopper (person, entity #1)\n- [chunk:w2] Grace leads the standards group  (2024-01-02)"},
      {{{"names", "Hal Jordan"}, {"top_k", 3}}, "home",
       "## Hal Jordan (person, entity #2)\n"
       "- [chunk:p6] Hal paints the fence  (2024-06-06)\n"
       "- [chunk:p5] Hal and Grace at the fair  (2024-06-05)\n"
       "- [chunk:p4] Hal plays chess  (2024-06-04)"},
      // Hal ranks first, all of it at home: work's top entities are Grace, then Ivy.
      {{{"top", 5}, {"top_k", 1}}, "work",
       "## Grace Hopper (person, entity #1)\n- [chunk:w2] Grace leads the standards group  (2024-01-02)\n\n"
       "## Ivy Lane (person, entity #3)\n- [chunk:w3] Ivy joined the team  (2024-01-03)"},
      // top 0 asks for one; a name given wins over top.
      {{{"top", 0}, {"top_k", 1}}, "work",
       "## Grace Hopper (person, entity #1)\n- [chunk:w2] Grace leads the standards group  (2024-01-02)"},
      {{{"names", "Ivy Lane"}, {"top", 3}}, "work",
       "## Ivy Lane (person, entity #3)\n- [chunk:w3] Ivy joined the team  (2024-01-03)"},
      {{{"top", 5}, {"kinds", " org , ,"}}, "work", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_of(tool_entities_lookup(c.arguments, context(c.vault))), c.text) << c.arguments.dump();

  // An unknown vault is an error, not an empty answer, so a mistyped vault name cannot pass for a
  // vault that knows nothing.
  EXPECT_EQ(error_of(tool_entities_lookup({{"names", "Grace"}}, context("nowhere"))), "no vault named 'nowhere'");
}

TEST_F(MemoryTools, EntityLookupBeforeTheFirstEntityScan) {
  // memory.db as made, without the tables the scan adds: nothing is known.
  memory("INSERT INTO memory_vaults (name, rules_json) VALUES ('work', '{}')");
  // Missing tables count as an empty store rather than a failure: the ranking has nothing to list,
  // while a name that was asked for still gets its section.
  EXPECT_EQ(text_of(tool_entities_lookup({{"top", 3}}, context())), "");
  EXPECT_EQ(text_of(tool_entities_lookup({{"names", json::array({"Ada"})}}, context())),
            "## Ada \u2014 no memory of this name");
}

TEST_F(MemoryTools, RememberPostsTheNoteToTheCaptureLane) {
  testing::GatewayStandin gateway;
  const std::string url = gateway.base_url();
  // Takes what follows the last colon of the base URL, so one ending in ":40123" gives
  // "WEB_PORT=40123". This holds as long as the URL has no path after the port.
  dir_.write(".env", "WEB_PORT=" + url.substr(url.rfind(':') + 1) + "\n");
  const std::string saved = "Saved to the orv capture lane \u2014 it will be distilled into memory.";
  struct Case {
    int status;
    std::string outcome;
  };
  // 200 and 202 both count as saved. Other statuses are quoted in the error, which tells a refused
  // note from a gateway that cannot be reached.
  const Case cases[] = {
      {200, saved},
      {202, saved},
      {400, "error: capture lane rejected the note (status 400)"},
      {500, "error: capture lane rejected the note (status 500)"},
  };
  for (const Case& c : cases) {
    gateway.capture_lane(c.status);
    EXPECT_EQ(text_of(tool_remember({{"text", "  ab \n"}}, context())), c.outcome) << c.status;
  }
  // Four calls must leave exactly four requests, so a note refused with 500 is not sent again.
  const auto seen = gateway.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/capture/remember");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // The comparison is on raw text: nlohmann::json keeps object keys sorted, which puts "source"
  // before "text". The note arrives trimmed.
  EXPECT_EQ(seen[0].body, R"({"source":"mcp","text":"ab"})");
}

TEST_F(MemoryTools, RememberWithTheGatewayDown) {
  // Nothing listens on this port, so the connection itself fails and there is no status to report.
  dir_.write(".env", "WEB_PORT=" + std::to_string(testing::free_loopback_port()) + "\n");
  EXPECT_EQ(error_of(tool_remember({{"text", "call the bank"}}, context())),
            "the orv gateway is not reachable \u2014 start it with ./start-orv.sh");
}

class Brief : public MemoryTools {
 protected:
  // Call it once per test, because a second CREATE TABLE on the same file would fail. The rows
  // give no id, so SQLite numbers them in the order they are inserted.
  void gateway_db(const std::string& rows) {
    const auto file = dir_.path() / "MCP-servers/orv-console/gateway.db";
    std::filesystem::create_directories(file.parent_path());
    auto db = db::Database::open_existing(file.string());
    ASSERT_TRUE(db) << db.error().chain();
    testing::exec(**db,
                  "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, conversation_id TEXT, role TEXT, "
                  "content TEXT, created_at TEXT);" +
                      rows);
  }
  // On failure it returns a JSON null, which makes the caller's comparison fail too instead of
  // throwing. The error is read only when the expectation fails, since a gtest message is
  // evaluated only then.
  json structured(const ServerContext& c) {
    auto r = tool_brief(json::object(), c);
    EXPECT_TRUE(r) << r.error().chain();
    if (!r) return nullptr;
    // The text item carries what structuredContent calls content, or the note.
    const json& s = r->at("structuredContent");
    EXPECT_EQ(r->at("content").at(0).at("text"), s.at("content").is_null() ? s.at("note") : s.at("content"));
    return s;
  }
};

TEST_F(Brief, NoBriefingBeforeTheFirstHeartbeat) {
  // With no briefing the answer has just these two keys; "at", "lens" and "run" are left out, not
  // set to null.
  const json note = {{"content", nullptr},
                     {"note",
                      "No briefing yet \u2014 the heartbeat has not produced one. `orv-core brief --fresh` queues "
                      "a run; it lands within a couple of minutes when the worker is up."}};
  EXPECT_EQ(structured(context()), note);
  // Each row misses one condition: the first has the wrong role, the second the wrong
  // conversation, the third is only the heartbeat's sign of life.
  gateway_db("INSERT INTO gateway_messages (conversation_id, role, content) VALUES "
             "('orv-heartbeat', 'user', 'pulse'), ('chat', 'assistant', 'hello'), "
             "('orv-heartbeat', 'assistant', 'HEARTBEAT_OK');");
  EXPECT_EQ(structured(context()), note);
}

TEST_F(Brief, TheNewestRealBriefingWithItsRun) {
  // Read from the newest down: 11:00 belongs to another conversation, 10:00 is blank, and 09:00 is
  // HEARTBEAT_OK once trimmed. That leaves 08:00 of 2 May, which is newer than "Old briefing".
  gateway_db("INSERT INTO gateway_messages (conversation_id, role, content, created_at) VALUES "
             "('orv-heartbeat', 'assistant', 'Old briefing', '2024-05-01 08:00:00'), "
             "('orv-heartbeat', 'assistant', 'You are on the parser.', '2024-05-02 08:00:00'), "
             "('orv-heartbeat', 'assistant', ' HEARTBEAT_OK\n', '2024-05-02 09:00:00'), "
             "('orv-heartbeat', 'assistant', '  \n ', '2024-05-02 10:00:00'), "
             "('chat', 'assistant', 'not a briefing', '2024-05-02 11:00:00');");
  // No heartbeat_last.json exists yet, and the briefing is still served, with "lens" and "run"
  // present as null.
  EXPECT_EQ(structured(context()), json({{"at", "2024-05-02 08:00:00"},
                                         {"content", "You are on the parser."},
                                         {"lens", nullptr},
                                         {"run", nullptr}}));
  // "run_count" is answered as "run", and "summary" is not passed on.
  dir_.write(".orv/workspace/heartbeat_last.json", R"({"run_count":12,"lens":"review","summary":"x"})");
  EXPECT_EQ(structured(context()), json({{"at", "2024-05-02 08:00:00"},
                                         {"content", "You are on the parser."},
                                         {"lens", "review"},
                                         {"run", 12}}));
  // A client held to a vault sees none of it.
  const std::string held = "The briefing spans every vault; this client is held to vault \"work\".";
  // The held flag decides this, not the vault name: the calls above used the same vault "work"
  // without it and got the briefing.
  EXPECT_EQ(structured(context("work", true)), json({{"content", nullptr}, {"note", held}}));
}

TEST_F(Brief, AnUnreadableGatewayDatabaseFails) {
  // A file that exists but is no SQLite database must give an error, whereas an absent one gives
  // the "no briefing yet" note.
  dir_.write("MCP-servers/orv-console/gateway.db", "this is not a database file at all, just text");
  const auto r = tool_brief(json::object(), context());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("brief: ")) << r.error().message();
}

TEST_F(MemoryTools, SearchAndContextWithoutADaemon) {
  // The store and its "work" vault must exist, or the calls would stop at an earlier error than
  // the missing daemon.
  memory("INSERT INTO memory_vaults (name, rules_json) VALUES ('work', '{}')");
  const std::string explained = "memory is unavailable \u2014 the orv daemon is not running (./start-orv.sh)";
  EXPECT_EQ(error_of(tool_memory_search({{"query", "tea"}}, context())), explained);
  EXPECT_EQ(error_of(tool_memory_context({{"topic", "tea"}}, context())), explained);
}

TEST(MemoryTask, ErrorsAreExplainedAndAThrowIsACancellation) {
  using R = Result<int>;
  EXPECT_EQ(*run_memory_task("x was cancelled", [] { return R(4); }), 4);
  // A message about the failed daemon is replaced by one that tells the user what to start.
  EXPECT_EQ(run_memory_task("x was cancelled", []() -> R { return fail("daemon search failed: gone"); })
                .error()
                .message(),
            "memory is unavailable \u2014 the orv daemon is not running (./start-orv.sh)");
  // Other errors pass through word for word.
  EXPECT_EQ(run_memory_task("x was cancelled", []() -> R { return fail("no vault named 'w'"); }).error().message(),
            "no vault named 'w'");
  // The thrown text "boom" is lost; the caller gets the first argument as the error message
  // instead.
  EXPECT_EQ(run_memory_task("entity lookup was cancelled", []() -> R { throw std::runtime_error("boom"); })
                .error()
                .message(),
            "entity lookup was cancelled");
}

}  // namespace
}  // namespace orv::mcp_server
