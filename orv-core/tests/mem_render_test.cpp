// `mem render`, the other forms of `mem pin` (the bare command, --text,
// --import-curated, --list) and `mem unpin`, through the built orv-core in
// a temporary project with a real memory.db, a fixture gateway.db and the
// default workspace folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::in_project;
using testing::one;
using testing::read_file;
using testing::run_orv;
using testing::RunResult;

// Each test runs one command per step and checks its exit code, its two output streams and what it
// leaves on disk. mem() is the plain runner, out() wraps it for runs that must succeed, and
// memory() and query() open the same memory.db directly to prepare or inspect rows between runs.
// State passes from run to run solely through files under project_, so the order of calls matters:
// a pin has to be stored before a render can show it. gateway_project() belongs before the render
// that looks up a name, and once per test, since its CREATE TABLE fails on a second call.
class MemRender : public ::testing::Test {
 protected:
  // Only the folder is made here. memory.db is left to the first command or helper that creates
  // it, which OnlyReadsAndCreatesNoDatabase depends on.
  void SetUp() override { fs::create_directories(ws()); }

  fs::path root() const { return project_.path(); }
  fs::path memory_db() const { return root() / "memory.db"; }
  fs::path ws() const { return root() / ".orv" / "workspace"; }

  // The list is taken by value, so putting "mem" in front changes a copy: {"pin", "--list"} runs
  // as mem pin --list. The exit code is not judged here, which makes this the runner for commands
  // expected to fail.
  RunResult mem(std::vector<std::string> args) {
    args.insert(args.begin(), "mem");
    return run_orv(args, in_project(root()));
  }
  // A run that succeeds; its standard output.
  std::string out(std::vector<std::string> args) {
    RunResult r = mem(args);
    // ASSERT_ macros need a void function, so a failed run is recorded with its error text and the
    // test goes on with whatever was printed.
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  // It returns void so that ASSERT_TRUE can be used. A fatal failure leaves just this helper, so
  // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void memory(const std::string& sql) {
    auto db = db::Database::new_memory(memory_db().string());
    ASSERT_TRUE(db) << db.error().chain();
    testing::exec(**db, sql);
  }
  std::string query(const std::string& sql) {
    auto db = db::Database::new_memory(memory_db().string());
    // A failed open returns the error text in place of the value, so the caller's comparison fails
    // and shows the reason.
    return db ? one(**db, sql) : db.error().chain();
  }
  // The id of the pin that `mem pin --text` just printed.
  static std::string pinned_id(const std::string& line) {
    // For "[mem pin] pinned pin-1a under Notes (global)" the first "pin-" is the id itself,
    // because "pin]" and "pinned" do not match, and the result is "pin-1a". With no blank after
    // the id the length becomes huge and substr stops at the end of the line.
    const auto from = line.find("pin-");
    return from == std::string::npos ? std::string() : line.substr(from, line.find(' ', from) - from);
  }
  // Both values are pasted into the SQL text, so neither may contain a single quote.
  void gateway_project(const std::string& id, const std::string& name) {
    const fs::path file = root() / "MCP-servers" / "orv-console" / "gateway.db";
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(file.parent_path());
    auto c = sqlite::Connection::open(file.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT);"
                                 "INSERT INTO projects VALUES ('" + id + "', '" + name + "')"));
  }

  testing::TempDir project_;
};

// ---- render ----

TEST_F(MemRender, JsonPrintsTheElevenKeysInOrderIndented) {
  out({"pin", "--text", "likes green tea", "--section", "Preferences"});
  const RunResult r = mem({"render", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Checked on the raw text, because the two-blank indent is lost once the output is parsed.
  EXPECT_TRUE(r.out.starts_with("{\n  \"markdown\": ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  // ordered_json keeps the keys as printed. Plain nlohmann::json sorts them by name and would hide
  // a change of order.
  const auto record = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"markdown", "project_id", "project_name", "pinned", "profile", "fresh",
                                            "project", "global", "continuity", "chars", "rendered_at"}));
  // Without --project both project keys are still printed, as null, so a reader of the JSON can
  // count on their presence.
  EXPECT_TRUE(record["project_id"].is_null());
  EXPECT_TRUE(record["project_name"].is_null());
  EXPECT_EQ(record["pinned"], 1);
  EXPECT_NE(record["markdown"].get<std::string>().find("## Preferences\n- likes green tea\n"), std::string::npos);
  // size() counts bytes, so chars is held here to the byte length of the whole markdown, headings
  // included.
  EXPECT_EQ(record["chars"], record["markdown"].get<std::string>().size());
}

TEST_F(MemRender, AProjectRenderingNamesTheProjectFromTheGateway) {
  ASSERT_NO_FATAL_FAILURE(gateway_project("p-1", "Acme site"));
  out({"pin", "--text", "likes green tea"});
  const auto named = nlohmann::json::parse(out({"render", "--project", "p-1", "--json"}));
  EXPECT_EQ(named["project_id"], "p-1");
  EXPECT_EQ(named["project_name"], "Acme site");
  // p-2 has no row in the gateway. The id is echoed, the name is null, and the run still succeeds,
  // since out() expects exit code 0.
  const auto unknown = nlohmann::json::parse(out({"render", "--project", "p-2", "--json"}));
  EXPECT_EQ(unknown["project_id"], "p-2");
  EXPECT_TRUE(unknown["project_name"].is_null());
}

TEST_F(MemRender, ProjectWriteIsIgnoredButStillPrintsTheRendering) {
  out({"pin", "--text", "likes green tea"});
  // No gateway.db exists in this test, so a project rendering also has to work without one.
  const RunResult r = mem({"render", "--project", "P", "--write"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("# MEMORY.md")) << r.out;
  EXPECT_NE(r.out.find("- likes green tea\n"), std::string::npos);
  // The notice goes to standard error, which leaves standard output as pure markdown.
  EXPECT_NE(r.err.find("[mem render] --write ignored: only the GLOBAL rendering is written to disk "
                       "(per-project renderings are served live)\n"),
            std::string::npos)
      << r.err;
  // The pin was stored without a project and still counts as pinned=1 in the rendering for P.
  EXPECT_NE(r.err.find("[mem render] pinned=1 project=0 global=0 chars="), std::string::npos) << r.err;
  // SetUp made the folder, so a missing file means that nothing was written, not that there was
  // nowhere to write.
  EXPECT_FALSE(fs::exists(ws() / "MEMORY.md"));
}

TEST_F(MemRender, GlobalWriteStoresTheSnapshotOnceAndThenLeavesIt) {
  out({"pin", "--text", "likes green tea"});
  const RunResult first = mem({"render", "--write"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.err.find("[mem render] snapshot written\n"), std::string::npos) << first.err;
  // The snapshot has to equal the printed rendering exactly, with nothing added for the file.
  EXPECT_EQ(read_file(ws() / "MEMORY.md"), first.out);
  // Nothing was pinned in between, so the second rendering has no new content to store.
  const RunResult second = mem({"render", "--write"});
  EXPECT_NE(second.err.find("[mem render] snapshot unchanged\n"), std::string::npos) << second.err;
}

TEST_F(MemRender, BudgetReplacesTheCharacterBudgetUnclamped) {
  const std::vector<std::string> facts = {"likes green tea in the morning", "ships releases on fridays",
                                          "keeps the server on debian", "prefers tabs over spaces",
                                          "runs tests before every push", "writes commit messages in english",
                                          "uses sqlite for local storage", "reviews pull requests at noon"};
  // One run per fact gives eight separate global pins, all in the default section.
  for (const std::string& fact : facts) out({"pin", "--text", fact});
  const auto wide = nlohmann::json::parse(out({"render", "--json"}));
  const auto narrow = nlohmann::json::parse(out({"render", "--json", "--budget", "400"}));
  EXPECT_EQ(wide["pinned"], 8);
  // The facts add up to 224 characters, or 248 with "- " and a line feed for each. They would fit
  // in 400 on their own, but chars measures the whole markdown, so headings and fixed text use up
  // the budget too and some pins have to go.
  EXPECT_LE(narrow["chars"].get<int>(), 400);
  EXPECT_LT(narrow["pinned"].get<int>(), 8);
}

TEST_F(MemRender, OnlyReadsAndCreatesNoDatabase) {
  // This has to come before any pin, while the project has no memory.db.
  const RunResult none = mem({"render"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("Error: "), std::string::npos);
  // The file is looked for directly, because query() would create it by opening it.
  EXPECT_FALSE(fs::exists(memory_db()));

  out({"pin", "--text", "likes green tea"});
  ASSERT_NO_FATAL_FAILURE(gateway_project("p-1", "Acme"));
  // Naming a project makes the render consult gateway.db, which the folder listing below relies
  // on.
  out({"render", "--project", "p-1"});
  EXPECT_FALSE(fs::exists(root() / "orv-core.db"));
  std::vector<std::string> gateway_folder;
  for (const auto& entry : fs::directory_iterator(root() / "MCP-servers" / "orv-console"))
    gateway_folder.push_back(entry.path().filename().string());
  // An exact match on the listing also rules out journal or other side files left next to
  // gateway.db.
  EXPECT_EQ(gateway_folder, std::vector<std::string>{"gateway.db"});
}

// ---- pin ----

TEST_F(MemRender, PinWithoutAnyInputFails) {
  const RunResult r = mem({"pin"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: mem pin needs a chunk id, --text, --import-curated, or --list\n"), std::string::npos)
      << r.err;
  // --section only says where a pin goes. Without a text or an id it is refused like the bare
  // command.
  EXPECT_EQ(mem({"pin", "--section", "Identity"}).code, 1);
}

TEST_F(MemRender, PinTextStoresAFactUnderItsSection) {
  const std::string global = out({"pin", "--text", "ships on fridays"});
  EXPECT_TRUE(global.starts_with("[mem pin] pinned pin-")) << global;
  // With neither --section nor --project the fact lands under Notes and belongs to no project.
  EXPECT_TRUE(global.ends_with(" under Notes (global)\n")) << global;
  const std::string id = pinned_id(global);
  // In SQL, joining NULL with || makes the whole result NULL, so COALESCE turns the missing
  // project into "-". The section appears in lower case in the path.
  EXPECT_EQ(query("SELECT path || '|' || pinned || '|' || COALESCE(project_id, '-') FROM memory_chunks WHERE id = '" +
                  id + "'"),
            "pinned:notes|1|-");

  const std::string scoped = out({"pin", "--text", "prefers tabs", "--section", "Preferences", "--project", "p-9"});
  EXPECT_TRUE(scoped.ends_with(" under Preferences (p-9)\n")) << scoped;
  EXPECT_EQ(query("SELECT text || '|' || project_id FROM memory_chunks WHERE id = '" + pinned_id(scoped) + "'"),
            "prefers tabs|p-9");

  // Three characters are below the minimum length, so the command fails instead of storing the
  // text.
  const RunResult short_text = mem({"pin", "--text", "abc"});
  EXPECT_EQ(short_text.code, 1);
  EXPECT_NE(short_text.err.find("pin text too short"), std::string::npos) << short_text.err;
  // The rendering is not refreshed by a text pin.
  EXPECT_FALSE(fs::exists(ws() / "MEMORY.md"));
}

TEST_F(MemRender, ImportCuratedWithoutAFileImportsNothingAndStillWritesOne) {
  // A text given beside the import is not pinned.
  const RunResult r = mem({"pin", "--import-curated", "--text", "ignored fact here"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The comparison stops at "chars=", so the length of the empty rendering is left open.
  EXPECT_TRUE(r.out.starts_with("[mem pin] imported curated zone: 0 pinned, 0 skipped\n"
                                "[mem pin] MEMORY.md re-rendered: pinned=0 global=0 chars="))
      << r.out;
  EXPECT_TRUE(read_file(ws() / "MEMORY.md").starts_with("# MEMORY.md")) << read_file(ws() / "MEMORY.md");
  // No row at all shows that the text beside --import-curated was ignored and not stored under
  // some other section.
  EXPECT_EQ(query("SELECT count(*) FROM memory_chunks"), "0");
}

TEST_F(MemRender, ImportCuratedPinsTheHandWrittenZone) {
  // Curated lines end at the begin marker. Of the three bullets before it, "ok" is too short and
  // is skipped, which gives 2 pinned and 1 skipped; the bullet after the marker is in neither
  // count.
  project_.write(".orv/workspace/MEMORY.md",
                 "# My memory\n## Preferences\n- likes green tea\n- ok\n## Decisions\n- use sqlite\n"
                 "<!-- orv:auto-memory:begin -->\n- not curated at all\n");
  const std::string text = out({"pin", "--import-curated"});
  EXPECT_TRUE(text.starts_with("[mem pin] imported curated zone: 2 pinned, 1 skipped\n"
                               "[mem pin] MEMORY.md re-rendered: pinned=2 global=0 chars="))
      << text;
  const std::string md = read_file(ws() / "MEMORY.md");
  EXPECT_NE(md.find("## Preferences\n- likes green tea\n"), std::string::npos) << md;
  EXPECT_NE(md.find("## Decisions\n- use sqlite\n"), std::string::npos) << md;
  // The file was rewritten, so the old line below the marker has to be gone from it too.
  EXPECT_EQ(md.find("not curated"), std::string::npos);
}

TEST_F(MemRender, PinListShowsThePinsInBothForms) {
  // Opening the database here creates it with its tables, so the list runs against an empty store
  // and not a missing one. The DELETE itself has no row to remove.
  ASSERT_NO_FATAL_FAILURE(memory("DELETE FROM memory_cache"));
  EXPECT_TRUE(out({"pin", "--list"}).starts_with("(no pinned memories"));
  const std::string id = pinned_id(out({"pin", "--text", "likes green tea", "--section", "Preferences"}));
  // The whole output is compared, so exactly one line is printed, with two blanks between its
  // parts.
  EXPECT_EQ(out({"pin", "--list"}), id + "  [Preferences]  likes green tea\n");
  const auto listed = nlohmann::json::parse(out({"pin", "--list", "--json"}));
  EXPECT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["pins"][0]["id"], id);
}

// ---- unpin ----

TEST_F(MemRender, UnpinOfAMissingChunkFailsInBothForms) {
  // A pin is stored first so that memory.db exists and the failure can only concern the id.
  out({"pin", "--text", "likes green tea"});
  const RunResult json = mem({"unpin", "nope", "--json"});
  EXPECT_EQ(json.code, 1);
  // A failing run with --json still prints a JSON object on standard output, and the plain error
  // line goes to standard error as well.
  EXPECT_EQ(json.out, R"({"error":"chunk not found: nope","ok":false})"
                      "\n");
  EXPECT_NE(json.err.find("Error: chunk not found: nope\n"), std::string::npos) << json.err;
  const RunResult text = mem({"unpin", "nope"});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_NE(text.err.find("Error: chunk not found: nope\n"), std::string::npos) << text.err;
}

TEST_F(MemRender, UnpinDeletesAFreeTextPinAndKeepsAFileChunk) {
  const std::string id = pinned_id(out({"pin", "--text", "likes green tea"}));
  // An empty id would make the later checks pass or fail for the wrong reason, so the test stops
  // here.
  ASSERT_FALSE(id.empty());
  // f1 has an ordinary file path, unlike the "pinned:" path of a text pin. The cache row expires
  // in 2999, so it can disappear only because unpin clears it, not through age.
  ASSERT_NO_FATAL_FAILURE(memory("INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, pinned) "
                                 "VALUES ('f1', 'memory/notes.md', 1, 1, 'file fact', 'h', 'm', 1);"
                                 "INSERT INTO memory_cache (presence_key, memories_json, expires_at) "
                                 "VALUES ('k', '[]', '2999-01-01')"));

  EXPECT_EQ(out({"unpin", id}), "[mem unpin] " + id + "\n");
  EXPECT_EQ(query("SELECT count(*) FROM memory_chunks WHERE id = '" + id + "'"), "0");
  // Read before f1 is unpinned, so the receipt can only come from the deleted text pin and its one
  // row.
  EXPECT_EQ(query("SELECT command || '|' || rows FROM memory_removal_receipts"), "mem unpin|1");
  EXPECT_EQ(query("SELECT count(*) FROM memory_cache"), "0");

  EXPECT_EQ(mem({"unpin", "f1", "--json"}).out, R"({"id":"f1","ok":true,"pinned":false})"
                                                "\n");
  // A value of 0 shows two things: the row still exists, and only its flag was cleared.
  EXPECT_EQ(query("SELECT pinned FROM memory_chunks WHERE id = 'f1'"), "0");
}

}  // namespace
}  // namespace orv
