// `mem get`, `mem pin <id>`, `mem refs`, `mem unarchive`, `mem page-link`
// and `mem page-match` through the built orv-core in a temporary project
// with a real memory.db and memory folder.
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
using nlohmann::json;
using testing::exec;
using testing::in_project;
using testing::one;
using testing::read_file;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;

class MemRecords : public ::testing::Test {
 protected:
  fs::path root() const { return project_.path(); }
  fs::path memory_db() const { return root() / "memory.db"; }
  // The workspace the commands find from the project folder.
  fs::path ws() const { return root() / ".orv" / "workspace"; }

  // memory.db as the program makes it, and `sql` run on it.
  void memory(const std::string& sql) {
    auto db = db::Database::new_memory(memory_db().string());
    ASSERT_TRUE(db) << db.error().chain();
    exec(**db, sql);
  }
  std::string query(const std::string& sql) {
    auto db = db::Database::new_memory(memory_db().string());
    return db ? one(**db, sql) : db.error().chain();
  }

  RunResult mem(std::vector<std::string> args, RunOptions options) {
    args.insert(args.begin(), "mem");
    return run_orv(args, options);
  }
  RunResult mem(std::vector<std::string> args) { return mem(std::move(args), in_project(root())); }
  // A run that succeeds; its standard output.
  std::string out(std::vector<std::string> args) {
    RunResult r = mem(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  json out_json(std::vector<std::string> args) {
    args.push_back("--json");
    return json::parse(out(std::move(args)));
  }

  testing::TempDir project_;
};

std::vector<std::string> result_ids(const json& answer) {
  std::vector<std::string> ids;
  for (const auto& row : answer["results"]) ids.push_back(row["id"]);
  return ids;
}

// ---- get ----

constexpr const char* kGetSql =
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) VALUES "
    "('memory/a.md', 'memory/z.md', 1, 1, 'the id twin', 'h', 'm', 'web'),"
    "('a2', 'memory/a.md', 2, 2, 'second line', 'h', 'm', 'web'),"
    "('a1', 'memory/a.md', 1, 1, 'first line', 'h', 'm', 'import:claude'),"
    "('b1', 'memory/a.md.bak', 1, 1, 'backup', 'h', 'm', 'web');"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
    "SELECT printf('d%02d', i), printf('memory/daily/%02d.md', 59 - i), 1, 1, 't', 'h', 'm' FROM n";

TEST_F(MemRecords, GetAnswersByIdThenExactPathThenPrefix) {
  ASSERT_NO_FATAL_FAILURE(memory(kGetSql));
  EXPECT_EQ(result_ids(out_json({"get", "memory/a.md"})), (std::vector<std::string>{"memory/a.md"}));
  EXPECT_EQ(result_ids(out_json({"get", "memory/z.md"})), (std::vector<std::string>{"memory/a.md"}));
  EXPECT_EQ(result_ids(out_json({"get", "memory/a.md.bak"})), (std::vector<std::string>{"b1"}));
  // A folder prefix: at most 50, by path then line.
  const json daily = out_json({"get", "memory/daily/"});
  EXPECT_EQ(daily["count"], 50);
  ASSERT_EQ(daily["results"].size(), 50u);
  EXPECT_EQ(daily["results"][0]["id"], "d59");
  EXPECT_EQ(daily["results"][0]["path"], "memory/daily/00.md");

  EXPECT_EQ(out({"get", "a1"}), "[import:claude] memory/a.md\nfirst line\n\n");
  EXPECT_EQ(mem({"get", "a1", "--json"}).out,
            R"({"count":1,"results":[{"id":"a1","path":"memory/a.md","scope":"import:claude","text":"first line"}]})"
            "\n");
  EXPECT_EQ(out({"get", "nothing/"}), "no memory found for 'nothing/'\n");
  EXPECT_EQ(out_json({"get", "nothing/"}), json::parse(R"({"count":0,"results":[]})"));
}

TEST_F(MemRecords, GetShowsAChunkWithoutScopeThroughTheReadOnlySnapshot) {
  {
    auto c = sqlite::Connection::open(memory_db().string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE memory_chunks (id TEXT PRIMARY KEY, path TEXT, start_line INT, scope TEXT, text TEXT);"
        "INSERT INTO memory_chunks VALUES ('n1', 'memory/old.md', 1, NULL, 'from before scopes');"));
  }
  EXPECT_EQ(out({"get", "memory/old.md"}), "[] memory/old.md\nfrom before scopes\n\n");
  const json answer = out_json({"get", "n1"});
  EXPECT_TRUE(answer["results"][0]["scope"].is_null());
  // Read, never written: no schema work reached the file.
  auto c = sqlite::Connection::open(memory_db().string(), sqlite::kReadWrite);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->query_int("SELECT count(*) FROM sqlite_master"), 2);  // the table and its key index
}

// ---- pin ----

TEST_F(MemRecords, PinSetsTheFlagOfAnExistingChunkAndEmptiesTheCache) {
  ASSERT_NO_FATAL_FAILURE(memory(std::string(kGetSql) +
                                 ";INSERT INTO memory_cache (presence_key, memories_json, expires_at) "
                                 "VALUES ('k', '[]', '2999-01-01')"));
  EXPECT_EQ(out({"pin", "  a1 "}), "pinned chunk a1\n");
  EXPECT_EQ(query("SELECT pinned FROM memory_chunks WHERE id = 'a1'"), "1");
  EXPECT_EQ(query("SELECT count(*) FROM memory_cache"), "0");
  EXPECT_EQ(mem({"pin", "a2", "--json"}).out, R"({"id":"a2","ok":true,"pinned":true})"
                                              "\n");

  const RunResult missing = mem({"pin", "nope", "--json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, R"({"error":"chunk not found: nope","ok":false})"
                         "\n");
  EXPECT_NE(missing.err.find("Error: chunk not found: nope"), std::string::npos) << missing.err;
  EXPECT_EQ(mem({"pin", "nope"}).code, 1);
}

TEST_F(MemRecords, PinOfABlankIdOpensNoDatabase) {
  const RunResult blank = mem({"pin", "   "});
  EXPECT_EQ(blank.code, 1);
  EXPECT_NE(blank.err.find("Error: chunk_id is empty"), std::string::npos) << blank.err;
  EXPECT_FALSE(fs::exists(memory_db()));
}

TEST_F(MemRecords, PinWorksWhileTheCoreDatabaseIsLocked) {
  ASSERT_NO_FATAL_FAILURE(memory(kGetSql));
  ASSERT_EQ(run_orv({"migrate"}, in_project(root())).code, 0);
  auto holder = sqlite::Connection::open((root() / "orv-core.db").string(), sqlite::kReadWrite);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"));
  const RunResult r = mem({"pin", "b1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pinned chunk b1\n");
  ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  EXPECT_EQ(query("SELECT pinned FROM memory_chunks WHERE id = 'b1'"), "1");
}

// ---- refs ----

TEST_F(MemRecords, RefsFindAnchorsWithAndWithoutTheSectionSign) {
  ASSERT_NO_FATAL_FAILURE(memory(std::string(kGetSql) +
                                 ";INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) VALUES "
                                 "('b1', 'anchor', '§B3a', 'docs/plan.md', 0), ('a2', 'anchor', 'B3a', NULL, 0),"
                                 "('a1', 'plan', 'PLAN-X.md', 'PLAN-X.md', 0)"));
  EXPECT_EQ(out({"refs", "§B3a"}),
            "2 ref(s) matching '§B3a':\n\n"
            "  [anchor] B3a\n    in memory/a.md:2-2\n    → (unresolved)\n\n"
            "  [anchor] §B3a\n    in memory/a.md.bak:1-1\n    → docs/plan.md\n\n");
  EXPECT_EQ(mem({"refs", "PLAN-X", "--json"}).out,
            "[\n  {\n    \"kind\": \"plan\",\n    \"raw\": \"PLAN-X.md\",\n    \"target\": \"PLAN-X.md\",\n"
            "    \"path\": \"memory/a.md\",\n    \"start_line\": 1,\n    \"end_line\": 1\n  }\n]\n");
  EXPECT_EQ(out({"refs", "nowhere"}),
            "No refs matching 'nowhere' found.\n"
            "Hint: if you just edited memory, run `orv-core mem flush` or restart the daemon to trigger a sync.\n");
  EXPECT_EQ(mem({"refs", "nowhere", "--json"}).out, "[]\n");
}

TEST_F(MemRecords, RefsWithoutAReadableMemoryDatabaseFailAndCreateNothing) {
  const RunResult r = mem({"refs", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: memory.db readonly open failed: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(memory_db()));
}

// ---- unarchive ----

TEST_F(MemRecords, UnarchiveWritesUnlessDryRunAndCountsOnlyArchivedNotes) {
  ASSERT_NO_FATAL_FAILURE(memory(std::string(kGetSql) + ";UPDATE memory_chunks SET archived = 1 WHERE id IN "
                                                        "('a1', 'a2', 'b1')"));
  EXPECT_EQ(out({"unarchive", "--dry-run"}), "dry run — 3 archived note(s) would be restored to automatic recall\n");
  EXPECT_EQ(query("SELECT count(*) FROM memory_chunks WHERE archived = 1"), "3");
  EXPECT_EQ(mem({"unarchive", "--id", "d00", "--json"}).out,
            R"({"archived_matched":0,"dry_run":false,"id":"d00","ok":true,"restored":0})"
            "\n");
  EXPECT_EQ(out({"unarchive", "--id", "a1"}), "1 archived note(s) restored to automatic recall\n");
  EXPECT_EQ(mem({"unarchive", "--json"}).out,
            R"({"archived_matched":2,"dry_run":false,"id":null,"ok":true,"restored":2})"
            "\n");
  EXPECT_EQ(query("SELECT count(*) FROM memory_chunks WHERE archived = 1"), "0");
}

// ---- page-link ----

class MemPageLink : public MemRecords {
 protected:
  void SetUp() override {
    project_.write(".orv/workspace/memory/2025-01-02.md",
                   "# Jan 2\n- likes genmaicha tea\n-   project:orv    page:old.com/x  | ships on fridays\n"
                   "- fact twice\n- fact twice\n");
    project_.write(".orv/workspace/memory/crlf.md", "- crlf line\r\n- other\r\n");
    ASSERT_NO_FATAL_FAILURE(memory(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES "
        "('c1', 'memory/2025-01-02.md', 2, 2, 'likes genmaicha tea', 'h', 'm'),"
        "('c2', 'memory/2025-01-02.md', 9, 9, 'ships on fridays', 'h', 'm'),"
        "('c3', 'memory/2025-01-02.md', 1, 1, 'fact twice', 'h', 'm'),"
        "('c4', 'memory/crlf.md', 1, 1, 'crlf line', 'h', 'm'),"
        "('d1', 'scan:/docs/a.pdf', 1, 1, 'a document', 'h', 'm')"));
  }
  fs::path daily() const { return ws() / "memory" / "2025-01-02.md"; }
  json link(const std::string& id, const std::string& url) {
    return out_json({"page-link", id, "--url", url});
  }
};

TEST_F(MemPageLink, TheStampIsInsertedReplacedOrLeftAsItIs) {
  EXPECT_EQ(out({"page-link", "c1", "--url", "https://www.Example.com/a?utm_source=x#top"}),
            "linked c1 → example.com/a\n");
  EXPECT_EQ(query("SELECT source_url || ' ' || source_host FROM memory_chunks WHERE id = 'c1'"),
            "example.com/a example.com");
  // c2 moved from line 9: found by its text, its old stamp replaced.
  const json replaced = link("c2", "http://example.com/b");
  EXPECT_EQ(replaced, json::parse(R"({"chunk_id":"c2","file_updated":true,"host":"example.com","ok":true,
                                      "page_key":"example.com/b","path":"memory/2025-01-02.md","updated":1})"));
  const std::string stamped =
      "# Jan 2\n- page:example.com/a | likes genmaicha tea\n- project:orv page:example.com/b | ships on fridays\n"
      "- fact twice\n- fact twice\n";
  EXPECT_EQ(read_file(daily()), stamped);
  // The same page again: nothing to write, and the file holds the stamp.
  const auto before = fs::last_write_time(daily());
  EXPECT_EQ(link("c1", "https://example.com/a")["file_updated"], true);
  EXPECT_EQ(read_file(daily()), stamped);
  EXPECT_EQ(fs::last_write_time(daily()), before);
  // A rewritten file has "\n" line ends only.
  EXPECT_EQ(link("c4", "https://example.com/c")["file_updated"], true);
  EXPECT_EQ(read_file(ws() / "memory" / "crlf.md"), "- page:example.com/c | crlf line\n- other\n");
}

TEST_F(MemPageLink, TheDatabaseStampStandsWhenTheFileCannotTakeIt) {
  const std::string before = read_file(daily());
  struct Case {
    std::string id;
    std::string url;
    std::string page_key;
  };
  const std::vector<Case> cases = {
      {"c3", "https://example.com/d", "example.com/d"},        // two list items hold the text
      {"d1", "https://example.com/e", "example.com/e"},        // not a memory file
      {"c1", "https://example.com/a b", "example.com/a b"},    // white space in the key
      {"c2", "https://example.com/a|b", "example.com/a|b"},    // a bar in the key
  };
  for (const Case& c : cases) {
    const json answer = link(c.id, c.url);
    EXPECT_EQ(answer["updated"], 1) << c.id;
    EXPECT_EQ(answer["file_updated"], false) << c.id;
    EXPECT_EQ(query("SELECT source_url FROM memory_chunks WHERE id = '" + c.id + "'"), c.page_key);
  }
  EXPECT_EQ(read_file(daily()), before);
}

TEST_F(MemPageLink, AnUnknownChunkIsAnsweredWithExitZero) {
  EXPECT_EQ(out({"page-link", "nope", "--url", "https://example.com/a"}), "no chunk with id nope\n");
  EXPECT_EQ(link("nope", "https://example.com/a"),
            json::parse(R"({"chunk_id":"nope","file_updated":false,"host":"example.com","ok":false,
                            "page_key":"example.com/a","path":null,"updated":0})"));
}

TEST(MemPageCommands, AnythingButAnHttpPageIsAnsweredWithoutOpeningAnyDatabase) {
  testing::TempDir project;
  for (const std::string url : {"ftp://example.com/a", "example.com/a", "mailto:a@example.com"}) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"mem", "page-link", "c1", "--url", url}, {"mem", "page-match", url}}) {
      RunResult text = run_orv(args, in_project(project.path()));
      EXPECT_EQ(text.code, 0) << text.err;
      EXPECT_EQ(text.out, "not an http(s) page: " + url + "\n");
      std::vector<std::string> with_json = args;
      with_json.push_back("--json");
      RunResult answer = run_orv(with_json, in_project(project.path()));
      EXPECT_EQ(answer.code, 0);
      EXPECT_EQ(answer.out, R"({"error":"not an http(s) page","ok":false})"
                            "\n");
    }
  }
  EXPECT_FALSE(fs::exists(project.path() / "memory.db"));
}

// ---- page-match ----

class MemPageMatch : public MemRecords {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(memory(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, source_url, "
        "source_host, valid_at, archived, invalid_at) VALUES "
        "('p1', 'memory/a.md', 1, 1, 'older page fact', 'h', 'm', 'web', 'example.com/a', 'example.com', "
        "'2025-01-01 00:00:00', 0, NULL),"
        "('p2', 'memory/a.md', 2, 2, 'newer page fact\nwith a second line', 'h', 'm', 'web', 'example.com/a', "
        "'example.com', '2025-02-01 00:00:00', 0, NULL),"
        "('p3', 'memory/a.md', 3, 3, 'archived page fact', 'h', 'm', 'web', 'example.com/a', 'example.com', "
        "'2025-03-01 00:00:00', 1, NULL),"
        "('s1', 'memory/b.md', 1, 1, 'site fact', 'h', 'm', 'web', 'example.com/b', 'example.com', "
        "'2025-01-05 00:00:00', 0, NULL),"
        "('s2', 'memory/b.md', 2, 2, 'unstamped site fact', 'h', 'm', 'web', NULL, 'example.com', "
        "'2025-01-04 00:00:00', 0, NULL),"
        "('x1', 'scan:/d.pdf', 1, 1, 'document chunk', 'h', 'm', 'doc:body', 'example.com/a', 'example.com', "
        "'2025-04-01 00:00:00', 0, NULL),"
        "('o1', 'memory/c.md', 1, 1, 'other site', 'h', 'm', 'web', 'other.org/a', 'other.org', "
        "'2025-04-01 00:00:00', 0, NULL);"
        "INSERT INTO memory_sources (source_key, kind, display_name, chunk_count, source_url, created_at) VALUES "
        "('url:1', 'web', 'The A page', 4, 'example.com/a', '2025-01-01 00:00:00'),"
        "('url:2', 'pdf', 'Site paper', 7, 'example.com/papers/p', '2025-01-02 00:00:00')"));
  }
};

TEST_F(MemPageMatch, TheTwoTiersAsTextAndJson) {
  EXPECT_EQ(out({"page-match", "https://www.example.com/a/#frag"}),
            "page: example.com/a   host: example.com\n"
            "\nFrom this page (2 facts, 1 documents):\n"
            "  📄 The A page (4 chunks)\n"
            "  - newer page fact with a second line\n"
            "  - older page fact\n"
            "\nFrom this site (2 facts, 1 documents):\n"
            "  📄 Site paper (7 chunks)\n"
            "  - site fact\n"
            "  - unstamped site fact\n");
  const RunResult r = mem({"page-match", "https://example.com/a", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Keys of the answer sorted; each document's keys in its own order.
  EXPECT_EQ(r.out.find(R"({"docs":[{"id":1,"name":"The A page","kind":"web","chunk_count":4,)"
                       R"("source_url":"example.com/a","created_at":"2025-01-01 00:00:00"}],"host":"example.com",)"
                       R"("ok":true,"page":[{"chunk_id":"p2",)"),
            0u)
      << r.out;
  const json answer = json::parse(r.out);
  EXPECT_EQ(answer["page_key"], "example.com/a");
  EXPECT_EQ(answer["page"].size(), 2u);
  EXPECT_EQ(answer["page"][0]["created_at"], "2025-02-01 00:00:00");
  EXPECT_EQ(answer["site"][0]["chunk_id"], "s1");
  EXPECT_EQ(answer["site"][1]["chunk_id"], "s2");
  EXPECT_EQ(answer["site_docs"][0]["name"], "Site paper");
}

TEST_F(MemPageMatch, TopKZeroListsOneAndFiveHundredListsTwoHundred) {
  const json one_each = out_json({"page-match", "https://example.com/a", "--top-k", "0"});
  EXPECT_EQ(one_each["page"].size(), 1u);
  EXPECT_EQ(one_each["site"].size(), 1u);
  ASSERT_NO_FATAL_FAILURE(memory(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 209) "
      "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, source_url, source_host) "
      "SELECT printf('m%03d', i), 'memory/m.md', i, i, 'many', 'h', 'm', 'example.com/m', 'example.com' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11) "
      "INSERT INTO memory_sources (source_key, kind, display_name, source_url) "
      "SELECT printf('doc:%02d', i), 'web', 'doc', 'example.com/a' FROM n"));
  const json capped = out_json({"page-match", "https://example.com/a", "--top-k", "500"});
  EXPECT_EQ(capped["site"].size(), 200u);
  EXPECT_EQ(capped["docs"].size(), 10u);
  EXPECT_EQ(out_json({"page-match", "https://example.com/a", "--top-k", "200"})["site"].size(), 200u);
}

TEST_F(MemPageMatch, TheBrandStackAnswersNothingStamped) {
  RunOptions brand = in_project(root());
  brand.env.push_back({"ORV_STACK", "brand"});
  const RunResult r = mem({"page-match", "https://example.com/a"}, brand);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "page: example.com/a   host: example.com\n"
            "\nFrom this page (0 facts, 0 documents):\n"
            "\nFrom this site (0 facts, 0 documents):\n"
            "\n(nothing stamped for this page yet — provenance fills forward from now on)\n");
}

}  // namespace
}  // namespace orv
