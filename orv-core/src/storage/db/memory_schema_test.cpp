// The memory file's schema, its self-heal and its one-time data upgrade, on
// real SQLite files.
#include "db/memory_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <latch>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A read-write connection with the settings of a memory file's writer.
Connection open_file(const fs::path& path) {
  // kNoMutex switches off SQLite's own locking of the connection, so a Connection made here must
  // be used by one thread at a time. The race test keeps to this by opening one in each thread.
  auto c = Connection::open(path.string(), kReadWrite | kCreate | kUri | kNoMutex);
  EXPECT_TRUE(c) << c.error().message();
  // EXPECT records the failed open but does not stop, and ASSERT cannot be used in a function that
  // returns a value, so the caller receives an empty Connection.
  if (!c) return {};
  // The wait first: switching the journal mode takes a lock that a second
  // connection opening at the same moment would otherwise fail on at once.
  EXPECT_TRUE(c->query_int("PRAGMA busy_timeout = 5000"));
  EXPECT_TRUE(c->query_optional_text("PRAGMA journal_mode = WAL"));
  EXPECT_TRUE(c->execute_batch("PRAGMA foreign_keys = ON"));
  return std::move(*c);
}

// A failed ASSERT returns from this helper alone: the calling test carries on with whatever the
// batch managed to do, and the SQL text is in the failure message.
void exec(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
}

std::int64_t count(Connection& c, std::string_view sql) {
  auto n = c.query_int(sql);
  EXPECT_TRUE(n) << n.error().message() << "\n" << sql;
  return n.value_or(-1);
}

// Turns each row into one string, its values joined by "|" and SQL NULL written as the text NULL.
// A row of 0, NULL, 'unknown', 'web' becomes "0|NULL|unknown|web", so whole rows can be compared
// with plain literals.
Lines column_of(Connection& c, std::string_view sql) {
  Lines out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().message();
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << row.error().message();
    // An error ends the loop just as the end of the rows does; the caller then gets the rows read
    // so far, along with the recorded failure.
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i)
      line += (i ? "|" : "") + st->column_optional_text(i).value_or("NULL");
    out.push_back(line);
  }
  return out;
}

// Works on a copy, so the caller's list keeps its order. The comparison is by bytes, as in
// SQLite's default collation, so the result can be compared directly with a query that ends in
// ORDER BY name.
Lines sorted(Lines v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every object's SQL with whitespace collapsed, and every table's columns.
Lines schema_dump(Connection& c) {
  // sqlite_master keeps a CREATE statement as it was written, so without this two equal schemas
  // would differ by their line breaks and indentation.
  static const std::regex spaces("\\s+");
  Lines out;
  // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE have a NULL sql. Without
  // coalesce the whole concatenation would be NULL and the object's name would be lost from the
  // dump.
  for (const auto& row :
       column_of(c, "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master")) {
    out.push_back(std::regex_replace(row, spaces, " "));
  }
  for (const auto& table : column_of(c, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
    auto st =
        c.prepare("SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
    EXPECT_TRUE(st && st->bind(1, table));
    for (;;) {
      auto row = st->step();
      EXPECT_TRUE(row) << row.error().message();
      if (!row || !*row) break;
      // A line reads, for example, "memory_chunks.pinned INTEGER nn=1 d=0 pk=0". The position
      // (cid) is left out, so column order shows in a dump only through the stored CREATE text.
      out.push_back(table + "." + st->column_text(1) + " " + st->column_text(2) + " nn=" +
                    st->column_text(3) + " d=" + st->column_optional_text(4).value_or("NULL") +
                    " pk=" + st->column_text(5));
    }
  }
  // Rows of sqlite_master follow the history of the file: an index dropped and made again may come
  // at another place than in a new file. Sorting lets two files with different pasts compare
  // equal.
  return sorted(out);
}

// Leaves out SQLite's internal tables but keeps the storage tables of the full-text index, which
// are ordinary entries in sqlite_master.
Lines table_names(Connection& c) {
  return column_of(c,
                   "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                   "'sqlite_%' ORDER BY name");
}

// What a new file's memory_chunks holds, in column order.
const Lines kChunkColumns = {
    "id|TEXT|0|NULL|1",
    "path|TEXT|1|NULL|0",
    "start_line|INT|0|NULL|0",
    "end_line|INT|0|NULL|0",
    "text|TEXT|1|NULL|0",
    "hash|TEXT|1|NULL|0",
    "model|TEXT|1|NULL|0",
    "archived|INTEGER|1|0|0",
    "scope|TEXT|1|'web'|0",
    "created_at|DATETIME|0|CURRENT_TIMESTAMP|0",
    "extractor_backend|TEXT|1|'unknown'|0",
    "chunk_tag|TEXT|0|NULL|0",
    "pinned|INTEGER|1|0|0",
    "principal_id|TEXT|0|NULL|0",
    "project_id|TEXT|0|NULL|0",
    "legacy_text|TEXT|0|NULL|0",
    "importance|INTEGER|0|NULL|0",
    "valid_at|TEXT|0|NULL|0",
    "invalid_at|TEXT|0|NULL|0",
    "invalid_class|TEXT|0|NULL|0",
    "superseded_at|TEXT|0|NULL|0",
    "source_url|TEXT|0|NULL|0",
    "source_host|TEXT|0|NULL|0",
    "source_ref|TEXT|0|NULL|0",
    "review_after|TEXT|0|NULL|0",
};

// Gives one line per column: name, type, not-null flag, default and place in the primary key. A
// default comes back as SQL source text, so that of scope is 'web' with its quotes, while that of
// pinned is a bare 0.
Lines chunk_columns(Connection& c) {
  return column_of(
      c, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('memory_chunks')");
}

// The full-text index agrees with memory_chunks row for row.
void expect_fts_consistent(Connection& c) {
  // For an index over an external content table, the non-zero rank is what makes FTS5 compare the
  // index with the rows of memory_chunks; without it only the index's internal structure is
  // checked. A disagreement comes back as an error of this INSERT.
  auto r =
      c.execute_batch("INSERT INTO memory_fts(memory_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_TRUE(r) << r.error().message();
}

// The term is bound, but FTS5 still parses it as a query expression. "text : alpha" therefore
// searches one column, while a bare word searches both text and path.
std::int64_t matches(Connection& c, std::string_view term) {
  auto n =
      c.query_int("SELECT COUNT(*) FROM memory_fts WHERE memory_fts MATCH ?1", std::string(term));
  EXPECT_TRUE(n) << n.error().message();
  return n.value_or(-1);
}

// memory_chunks as a file of an older version had it, with the index that
// has since been replaced, and one row.
void make_old_memory_file(Connection& c) {
  // These are exactly the first eight columns of kChunkColumns, in the same order.
  // OlderFileGainsMissingColumnsAndIndexes builds its expected list from that, so a column added
  // here must be reflected there.
  exec(c, R"sql(
    CREATE TABLE memory_chunks (id TEXT PRIMARY KEY, path TEXT NOT NULL, start_line INT, end_line INT,
      text TEXT NOT NULL, hash TEXT NOT NULL, model TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0);
    CREATE INDEX idx_memory_chunks_archived ON memory_chunks(archived);
    INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model)
      VALUES ('old', 'MEMORY.md', 1, 2, 'old text', 'h', 'm');
  )sql");
}

// The framework builds a new fixture for each test, so tests never share a directory. The
// connections are locals of the test body and are destroyed before dir_.
class MemorySchemaTest : public ::testing::Test {
 protected:
  // The default name matters: heal_memory_db accepts a file called memory.db and refuses mem.db or
  // memory.db.bak, so the healing test depends on it.
  fs::path file(std::string_view name = "memory.db") const { return dir_.path() / name; }
  orv::testing::TempDir dir_;
};

TEST_F(MemorySchemaTest, NewFileGetsTheWholeSchema) {
  Connection c = open_file(file());
  ASSERT_TRUE(apply_memory_schema(c));

  // The four memory_fts_ tables are the storage of the virtual table memory_fts. There is no
  // memory_fts_content among them, because the indexed text stays in memory_chunks and is not
  // copied.
  EXPECT_EQ(table_names(c),
            (Lines{"import_jobs", "memory_cache", "memory_chunks", "memory_contradictions",
                   "memory_embeddings", "memory_entities", "memory_entity_aliases",
                   "memory_entity_mentions", "memory_fact_groups", "memory_files", "memory_fts",
                   "memory_fts_config", "memory_fts_data", "memory_fts_docsize", "memory_fts_idx",
                   "memory_meta", "memory_refs", "memory_sources", "memory_vault_overrides",
                   "memory_vaults"}));
  EXPECT_EQ(chunk_columns(c), kChunkColumns);
  // cid is the column's position, so the highest one names the last column of the table.
  EXPECT_EQ(
      column_of(c,
                "SELECT name FROM pragma_table_info('memory_sources') ORDER BY cid DESC LIMIT 1"),
      Lines{"source_url"});
  // SQLite does not update an external content index by itself. Chunk writes reach memory_fts
  // through triggers, so losing one would leave searches answering from old text.
  EXPECT_EQ(column_of(c, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (Lines{"memory_chunks_ad", "memory_chunks_ai", "memory_chunks_au"}));

  // Grouped by where they are made and not by name, hence the sorted() before each comparison
  // below.
  const Lines indexes = {
      // From the script.
      "idx_memory_contradictions_status", "idx_memory_refs_chunk", "idx_memory_refs_kind_target",
      "idx_memory_entity_aliases_entity", "idx_memory_entity_mentions_entity",
      "idx_memory_fact_groups_noncanon",
      // From the additive steps.
      "idx_memory_chunks_archived_v2", "idx_memory_chunks_host", "idx_memory_chunks_principal",
      "idx_memory_embeddings_model", "idx_memory_fact_groups_superseded"};
  // The filter leaves out the automatic indexes behind PRIMARY KEY and UNIQUE, whose names and
  // number follow from the table definitions.
  const char* kIndexQuery =
      "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%' "
      "ORDER BY name";
  EXPECT_EQ(column_of(c, kIndexQuery), sorted(indexes));

  // The question-key table arrives later; the next pass indexes it.
  exec(c,
       "CREATE TABLE memory_chunk_keys (id TEXT PRIMARY KEY, chunk_id TEXT NOT NULL, model TEXT "
       "NOT NULL)");
  // The first pass succeeded while memory_chunk_keys did not exist, so the step for its index has
  // to pass over a missing table instead of failing, and has to look again on each pass.
  ASSERT_TRUE(apply_memory_schema(c));
  Lines with_keys = indexes;
  with_keys.push_back("idx_chunk_keys_model");
  EXPECT_EQ(column_of(c, kIndexQuery), sorted(with_keys));
}

TEST_F(MemorySchemaTest, ApplyingAgainChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Connection&)> setup;
  };
  // The two cases reach the schema by different ways: the new file through the CREATE statements,
  // the old one through added columns and replaced indexes. Both must come to rest after one pass.
  const Case cases[] = {{"new.db", [](Connection&) {}}, {"old.db", make_old_memory_file}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Connection c = open_file(file(cs.name));
    cs.setup(c);
    ASSERT_TRUE(apply_memory_schema(c));
    Lines first = schema_dump(c);
    // Is 0 for the new file and 1 for the old one. A pass that rebuilt the table and lost or
    // doubled its rows would leave the schema dump unchanged, and this count would show it.
    std::int64_t chunks = count(c, "SELECT COUNT(*) FROM memory_chunks");

    // Once on the bare connection, once the way the core file receives it.
    ASSERT_TRUE(apply_memory_schema(c));
    EXPECT_EQ(schema_dump(c), first);
    // The Database takes the connection over, so c must not be used after this; the checks that
    // follow reach it through db.with.
    Database db(std::move(c));
    ASSERT_TRUE(init_memory_tables(db));
    db.with([&](Connection& conn) {
      EXPECT_EQ(schema_dump(conn), first);
      EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM memory_chunks"), chunks);
    });
  }
}

TEST_F(MemorySchemaTest, OlderFileGainsMissingColumnsAndIndexes) {
  Connection c = open_file(file());
  make_old_memory_file(c);
  ASSERT_TRUE(apply_memory_schema(c));

  // The old columns first, then the added ones in step order; created_at
  // takes the ALTER's declaration.
  Lines expected = {kChunkColumns.begin(), kChunkColumns.begin() + 8};
  // ALTER TABLE ADD COLUMN appends at the end, so an upgraded file keeps the order in which the
  // steps ran. Here extractor_backend comes before scope, while a new file has them the other way
  // round. Code that reads chunks must therefore name its columns and not count on their
  // positions.
  for (const char* added :
       {"extractor_backend", "scope", "chunk_tag", "pinned", "principal_id", "project_id",
        "importance", "valid_at", "invalid_at", "invalid_class", "superseded_at", "legacy_text",
        "source_url", "source_host", "source_ref", "review_after"}) {
    // The "|" closes the name, so a column whose name merely begins with the one sought does not
    // match.
    auto it = std::find_if(
        kChunkColumns.begin(), kChunkColumns.end(),
        [&](const std::string& line) { return line.starts_with(std::string(added) + "|"); });
    // Stops the test when a name in the list above is not in kChunkColumns, since the end iterator
    // must not be dereferenced below.
    ASSERT_NE(it, kChunkColumns.end());
    expected.push_back(*it);
  }
  // SQLite refuses to add a column whose default is CURRENT_TIMESTAMP, so the added created_at has
  // no default, unlike the one in a new file.
  expected.push_back("created_at|TEXT|0|NULL|0");
  EXPECT_EQ(chunk_columns(c), expected);

  // The row was written before these columns existed, so it reads the defaults given when they
  // were added: 0 for pinned, 'unknown' and 'web' for the two NOT NULL texts, and NULL for
  // source_ref, which has none.
  EXPECT_EQ(column_of(c,
                      "SELECT pinned, source_ref, extractor_backend, scope FROM memory_chunks "
                      "WHERE id = 'old'"),
            Lines{"0|NULL|unknown|web"});
  EXPECT_EQ(
      count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_memory_chunks_archived'"), 0);
  EXPECT_EQ(
      count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_memory_chunks_archived_v2'"),
      1);
}

TEST_F(MemorySchemaTest, FullTextIndexFollowsEveryChunkWrite) {
  // A fresh connection, as every open makes one: the schema step alone must
  // leave it writing chunks without stale index rows.
  Connection c = open_file(file());
  ASSERT_TRUE(apply_memory_schema(c));
  // The id is always c1, so a second insert meets the first row's primary key; the verb decides
  // how that conflict is resolved.
  auto insert = [&](std::string_view verb, std::string_view text) {
    auto r =
        c.execute(std::string(verb) +
                      " INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
                      "VALUES ('c1', 'MEMORY.md', 1, 3, ?1, 'h', 'm')",
                  std::string(text));
    ASSERT_TRUE(r) << r.error().message();
  };
  auto attach = [&] {
    exec(c,
         "INSERT OR REPLACE INTO memory_embeddings (chunk_id, embedding, model) VALUES ('c1', "
         "x'00', 'm');"
         "INSERT OR REPLACE INTO memory_refs (chunk_id, kind, raw, offset) VALUES ('c1', 'plan', "
         "'PLAN-X.md', 4);");
  };

  insert("INSERT", "alpha bravo");
  attach();
  EXPECT_EQ(matches(c, "alpha"), 1);

  // Archiving does not take a chunk out of the full-text index. A query that wants live chunks
  // alone has to filter on archived itself.
  exec(c, "UPDATE memory_chunks SET archived = 1 WHERE id = 'c1'");
  EXPECT_EQ(matches(c, "alpha"), 1);
  expect_fts_consistent(c);

  // Replacing a chunk by id removes the old row by conflict resolution.
  insert("INSERT OR REPLACE", "charlie delta");
  EXPECT_EQ(matches(c, "alpha"), 0);
  EXPECT_EQ(matches(c, "charlie"), 1);
  // This table has one row per indexed document, so 1 shows that the replaced chunk's entry is
  // gone and not merely hidden by the new one.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_fts_docsize"), 1);
  expect_fts_consistent(c);

  // Gives the new row its embedding and reference, so that the zero counts below are the work of
  // the DELETE and not of the earlier replacement.
  attach();
  exec(c, "DELETE FROM memory_chunks WHERE id = 'c1'");
  EXPECT_EQ(matches(c, "charlie"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_embeddings"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_refs"), 0);
  expect_fts_consistent(c);

  exec(c, "INSERT INTO memory_vaults (name, rules_json) VALUES ('work', '{}')");
  // Chunk c1 was deleted above, and the insert still succeeds with foreign keys on: an override
  // may name a chunk that is not there. The vault just inserted is the first in its table and has
  // id 1.
  EXPECT_TRUE(
      c.execute("INSERT INTO memory_vault_overrides (vault_id, chunk_id, action) VALUES (1, 'c1', "
                "'include')"));
  // The message is checked as well as the failure, so that a refusal for some other reason, such
  // as a missing chunk, cannot pass for the CHECK on action.
  auto bad = c.execute(
      "INSERT INTO memory_vault_overrides (vault_id, chunk_id, action) VALUES (1, 'c2', 'maybe')");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("CHECK constraint failed"), std::string::npos)
      << bad.error().message();
}

TEST_F(MemorySchemaTest, ConcurrentOpensOfAnOlderFileBothSucceed) {
  // Whether the two passes overlap depends on timing, so the race is tried several times, on a new
  // file each time: once upgraded, a file has nothing left to race for.
  for (int round = 0; round < 8; ++round) {
    fs::path path = file("race-" + std::to_string(round) + ".db");
    {
      Connection c = open_file(path);
      make_old_memory_file(c);
    }
    // Each thread writes its own element and the joins come before the reads, so the array needs
    // no lock.
    Status results[2];
    std::latch start(2);
    auto open_and_apply = [&](int i) {
      Connection c = open_file(path);
      // Both threads have finished opening before either applies the schema, so they start
      // together on a file that still has its old columns.
      start.arrive_and_wait();
      // Both connections may find the same column missing. The later one would then fail with a
      // duplicate column name unless the step looks under the write lock or accepts a column that
      // has appeared meanwhile.
      results[i] = apply_memory_schema(c);
    };
    std::thread a(open_and_apply, 0), b(open_and_apply, 1);
    a.join();
    b.join();
    for (const auto& r : results)
      EXPECT_TRUE(r) << "round " << round << ": " << r.error().message();
  }
}

// A memory file on which the core migrations once ran: the core catalogue
// beside the memory tables, foreign keys between core tables, a view over
// two of them, and tables nobody catalogued.
void pollute(Connection& c) {
  // Needs the memory schema in place, as it ends by filling memory tables, and can run once per
  // file, as its CREATE statements have no IF NOT EXISTS. Eight of the tables are catalogue
  // tables: tenants, principals, principal_aliases, schema_version, mcp_servers, tools,
  // conversation_entries and conversation_tool_executions. The rows refer to one another, so with
  // foreign keys enforced, dropping tenants before principals would fail.
  exec(c, R"sql(
    CREATE TABLE tenants (id TEXT PRIMARY KEY, display_name TEXT NOT NULL);
    CREATE TABLE principals (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id));
    CREATE TABLE principal_aliases (principal_id TEXT NOT NULL REFERENCES principals(id) ON DELETE CASCADE,
      surface TEXT NOT NULL, external_id TEXT NOT NULL, PRIMARY KEY (surface, external_id));
    CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE mcp_servers (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, command TEXT NOT NULL,
      args TEXT NOT NULL);
    CREATE TABLE tools (id INTEGER PRIMARY KEY, server_id INTEGER NOT NULL, name TEXT NOT NULL,
      FOREIGN KEY (server_id) REFERENCES mcp_servers (id));
    CREATE TABLE conversation_entries (id INTEGER PRIMARY KEY, entry_id TEXT UNIQUE NOT NULL, user_query TEXT,
      interaction_type TEXT);
    CREATE TABLE conversation_tool_executions (id INTEGER PRIMARY KEY, entry_id TEXT NOT NULL
      REFERENCES conversation_entries (entry_id), tool_name TEXT NOT NULL, success BOOLEAN NOT NULL);
    CREATE VIEW real_working_examples AS SELECT ce.user_query, cte.tool_name FROM conversation_entries ce
      JOIN conversation_tool_executions cte ON ce.entry_id = cte.entry_id WHERE ce.interaction_type = 'qo_command';
    CREATE TABLE my_notes (note TEXT);
    CREATE TABLE "odd""name" (x);
    INSERT INTO tenants VALUES ('self', 'Self');
    INSERT INTO principals VALUES ('p1', 'self');
    INSERT INTO principal_aliases VALUES ('p1', 'cli', 'me');
    INSERT INTO schema_version (version) VALUES (108);
    INSERT INTO mcp_servers (id, name, command, args) VALUES (1, 'orv-core', 'orv', '[]');
    INSERT INTO tools (server_id, name) VALUES (1, 'qc_search');
    INSERT INTO my_notes VALUES ('keep me');
    INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('c1', 'MEMORY.md', 'alpha bravo', 'h', 'm');
    INSERT INTO memory_embeddings VALUES ('c1', x'00', 'm');
    INSERT INTO memory_refs (chunk_id, kind, raw, offset) VALUES ('c1', 'plan', 'PLAN-X.md', 0);
    INSERT INTO memory_cache VALUES ('presence', '[]', '2099-01-01 00:00:00');
  )sql");
}

TEST_F(MemorySchemaTest, HealDropsLeakedCatalogueTablesAndKeepsMemory) {
  Connection c = open_file(file());
  ASSERT_TRUE(apply_memory_schema(c));
  // Taken before the leak, so the expected result is this list plus the two uncatalogued tables.
  Lines memory_tables = table_names(c);
  pollute(c);

  ::testing::internal::CaptureStderr();
  auto healed = heal_memory_db(c);
  // The capture ends before the first ASSERT: if the test returned with it still active, the next
  // CaptureStderr in the same process would abort.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(healed) << healed.error().message();
  // The 8 counts catalogue tables alone. The view goes without being counted, and my_notes and the
  // table with a quote in its name are left out because a table in neither list is not touched.
  EXPECT_EQ(
      err,
      "[memory] healing memory.db: dropping 8 leaked catalog table(s) (memory data preserved)\n");

  Lines expected = memory_tables;
  expected.push_back("my_notes");
  // The SQL name "odd""name" is odd"name once unquoted. It checks that healing copes with a name
  // that cannot be pasted between quotes as it stands.
  expected.push_back("odd\"name");
  EXPECT_EQ(table_names(c), sorted(expected));
  // The view reads two of the dropped tables; if it stayed, any query on it would fail.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), 0);
  EXPECT_EQ(count(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM my_notes"), 1);
  // memory_cache is also on the core catalogue's list, so its survival shows that is_memory_table
  // has the last word over that list.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_cache"), 1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_refs"), 1);
  EXPECT_EQ(matches(c, "alpha"), 1);
  // Foreign keys are enforced again: the cascade runs.
  exec(c, "DELETE FROM memory_chunks WHERE id = 'c1'");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_embeddings"), 0);

  ::testing::internal::CaptureStderr();
  // With nothing left to drop, healing succeeds without a message, so it can run at each open.
  EXPECT_TRUE(heal_memory_db(c));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(MemorySchemaTest, HealRefusesEverythingButTheMemoryFile) {
  fs::path core = file("orv-core.db");
  fs::create_directories(dir_.path() / "linked");
  fs::create_directories(dir_.path() / "hard");
  fs::path hard_core = dir_.path() / "hard" / "orv-core.db";
  struct Case {
    const char* name;
    fs::path target;  // the file that is written
    fs::path opened;  // the name it is opened by
  };
  const Case cases[] = {
      {"the core file", core, core},
      {"another name", file("mem.db"), file("mem.db")},
      {"a backup name", file("memory.db.bak"), file("memory.db.bak")},
      {"a symbolic link to the core file", core, dir_.path() / "linked" / "memory.db"},
      {"a hard link to the core file beside it", hard_core, dir_.path() / "hard" / "memory.db"},
  };
  // The target need not exist yet: the first case creates the core file, and by the fourth case
  // the link leads to it.
  fs::create_symlink(core, dir_.path() / "linked" / "memory.db");
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    {
      Connection c = open_file(cs.target);
      ASSERT_TRUE(apply_memory_schema(c));
      // The core file is the target of two cases, and pollute would fail on tables that already
      // exist the second time.
      if (!c.table_exists("tenants").value_or(false)) pollute(c);
    }
    // A hard link needs an existing file, so it is made after the block above has created it. That
    // block has also closed its connection, which matters in WAL mode: SQLite finds the log by the
    // name the file was opened under, so pages still in orv-core.db-wal would not be seen through
    // memory.db.
    if (cs.opened.filename() == "memory.db" && cs.opened.parent_path().filename() == "hard") {
      fs::create_hard_link(cs.target, cs.opened);
    }
    Connection c = open_file(cs.opened);
    Lines before = table_names(c);
    ::testing::internal::CaptureStderr();
    auto healed = heal_memory_db(c);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(healed);
    EXPECT_NE(healed.error().message().find("refused to heal"), std::string::npos)
        << healed.error().message();
    EXPECT_EQ(err, "");
    // A refusal has to come before the first change: the tables are as they were and no message
    // about dropping was printed.
    EXPECT_EQ(table_names(c), before);
  }

  // An in-memory database has no file name, so it cannot be shown to be the memory file, and
  // healing refuses it although its tables look the same.
  auto mem = Connection::open(":memory:", kReadWrite | kCreate | kNoMutex);
  ASSERT_TRUE(mem);
  ASSERT_TRUE(apply_memory_schema(*mem));
  pollute(*mem);
  auto healed = heal_memory_db(*mem);
  ASSERT_FALSE(healed);
  EXPECT_TRUE(mem->table_exists("mcp_servers").value_or(false));
}

TEST_F(MemorySchemaTest, CatalogueListNeverNamesAMemoryTableItDrops) {
  std::set<std::string_view> seen;
  for (auto name : core_catalogue_tables()) {
    // insert reports false in second for a name already present, so a table listed twice fails
    // here by name.
    EXPECT_TRUE(seen.insert(name).second) << name;
    // memory_cache is the one name the two files share. Any other memory_ name on the list would
    // put a table of memory data among those healing looks for.
    EXPECT_FALSE(name.starts_with("memory_") && name != "memory_cache") << name;
  }
  EXPECT_TRUE(seen.contains("schema_version"));
  EXPECT_TRUE(seen.contains("circle_receipts"));
  EXPECT_TRUE(is_memory_table("memory_cache"));
  EXPECT_TRUE(is_memory_table("memory_fts_data"));
  // This belongs to a second full-text index, memory_key_fts, which a new file does not have; the
  // storage tables of indexes made later have to be recognised too.
  EXPECT_TRUE(is_memory_table("memory_key_fts_idx"));
  // SQLite would take this for the same table as memory_chunks, as it ignores case in names, but
  // the comparison here is exact.
  EXPECT_FALSE(is_memory_table("Memory_chunks"));
  EXPECT_FALSE(is_memory_table("principals"));
}

TEST_F(MemorySchemaTest, UserVersionUpgradeRunsOncePerFile) {
  struct Case {
    const char* name;
    bool schema;
    int level;
    int archived;
    std::string out;
    std::string err;
    int archived_after;
  };
  const Case cases[] = {
      {"new file", true, 0, 0, "", "", 0},
      {"three archived chunks", true, 0, 3,
       "[memory] upgrade v1: un-archived 3 chunk(s) — full memory is now searchable\n", "", 0},
      {"already upgraded", true, 1, 2, "", "", 2},
      {"no chunk table", false, 0, 0, "",
       "[memory] upgrade v1 backfill failed (continuing): no such table: memory_chunks\n", 0},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // None of these files is called memory.db: unlike healing, the upgrade does not look at the
    // file's name.
    Connection c = open_file(file(std::string(cs.name) + ".db"));
    if (cs.schema) {
      ASSERT_TRUE(apply_memory_schema(c));
    }
    exec(c, "PRAGMA user_version = " + std::to_string(cs.level));
    for (int i = 0; i < cs.archived; ++i) {
      ASSERT_TRUE(
          c.execute("INSERT INTO memory_chunks (id, path, text, hash, model, archived) "
                    "VALUES (?1, 'MEMORY.md', 'x', 'h', 'm', 1)",
                    "a" + std::to_string(i)));
    }

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto upgraded = upgrade_memory_user_version(c);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Success is expected in the case without a chunk table as well: the failed backfill is
    // reported on stderr and does not become an error of the call.
    ASSERT_TRUE(upgraded) << upgraded.error().message();
    EXPECT_EQ(out, cs.out);
    EXPECT_EQ(err, cs.err);
    // The level moves from 0 to 1 even when the backfill failed, so it is not tried again at the
    // next open. A file already at 1 stays there.
    EXPECT_EQ(count(c, "PRAGMA user_version"), std::max(cs.level, 1));
    EXPECT_FALSE(c.in_transaction());
    if (cs.schema) {
      EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_chunks WHERE archived = 1"),
                cs.archived_after);
      // A chunk archived after the upgrade stays archived at the next open.
      exec(c, "UPDATE memory_chunks SET archived = 1");
      ::testing::internal::CaptureStdout();
      EXPECT_TRUE(upgrade_memory_user_version(c));
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_chunks WHERE archived = 0"), 0);
    }
  }
}

// The details of the query plan SQLite makes for `sql` (no statistics, as a
// memory file has none), one line per step.
Lines query_plan(Connection& c, std::string_view sql) {
  Lines out;
  // The statement is only planned, not run, so the ?1 parameters may stay unbound and the tables
  // may be empty.
  auto st = c.prepare("EXPLAIN QUERY PLAN " + std::string(sql));
  EXPECT_TRUE(st) << st.error().message() << "\n" << sql;
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << row.error().message();
    if (!row || !*row) break;
    // EXPLAIN QUERY PLAN gives four columns; the last is the readable step, such as "SEARCH mc
    // USING INDEX idx_memory_chunks_archived_v2 (archived=?)".
    out.push_back(st->column_text(3));
  }
  return out;
}

// The plan names a plain index either before a space and its conditions, or at the end of a step
// that scans it. Requiring one or the other keeps idx_memory_chunks_archived from matching a step
// that uses idx_memory_chunks_archived_v2. A covering index has its own wording.
bool uses_index(const Lines& plan, std::string_view index) {
  return std::ranges::any_of(plan, [&](const std::string& step) {
    return step.find("USING INDEX " + std::string(index) + " ") != std::string::npos ||
           step.find("USING COVERING INDEX " + std::string(index)) != std::string::npos ||
           step.ends_with("USING INDEX " + std::string(index));
  });
}

const char* kIndexNames =
    "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%' "
    "ORDER BY name";

TEST_F(MemorySchemaTest, EveryIndexServesAQueryOfTheMemoryStore) {
  Connection c = open_file(file());
  ASSERT_TRUE(apply_memory_schema(c));
  // The question-key table, as the key generator lays it, gets its model
  // index from the schema step.
  exec(c,
       "CREATE TABLE memory_chunk_keys (id TEXT PRIMARY KEY, chunk_id TEXT NOT NULL REFERENCES "
       "memory_chunks(id) ON DELETE CASCADE, kind TEXT NOT NULL DEFAULT 'question', text TEXT NOT "
       "NULL, embedding BLOB NOT NULL, model TEXT NOT NULL)");
  ASSERT_TRUE(apply_memory_schema(c));

  // Each index with a query the memory store runs (as it writes it) that
  // searches or scans by it.
  struct Case {
    const char* index;
    const char* sql;
  };
  // The second entry is used again below by its position, cases[1], for the exact plan, so new
  // entries must not be put before it.
  const Case cases[] = {
      {"idx_memory_chunks_archived_v2",
       "SELECT DISTINCT path FROM memory_chunks WHERE archived = 0"},
      {"idx_memory_chunks_archived_v2",
       "SELECT mc.id, mc.text FROM memory_chunks mc WHERE mc.chunk_tag IS NOT NULL AND "
       "mc.archived = 0 AND mc.invalid_at IS NULL AND length(trim(mc.text)) > 2 ORDER BY "
       "mc.created_at DESC LIMIT ?1"},
      {"idx_memory_chunks_archived_v2",
       "SELECT COUNT(*) FROM memory_chunks WHERE archived=0 AND invalid_at IS NULL"},
      {"idx_memory_chunks_host",
       "SELECT id, path, text, COALESCE(valid_at, created_at) FROM memory_chunks WHERE archived = "
       "0 AND invalid_at IS NULL AND source_host = ?1 AND COALESCE(source_url,'') != ?2 AND scope "
       "NOT LIKE 'doc:%' ORDER BY COALESCE(valid_at, created_at) DESC LIMIT ?3"},
      {"idx_memory_chunks_principal",
       "SELECT 1 FROM memory_chunks WHERE principal_id IS NOT NULL AND principal_id != ?1 LIMIT 1"},
      {"idx_memory_embeddings_model",
       "SELECT COUNT(*) FROM memory_embeddings WHERE model IS NOT ?1"},
      {"idx_memory_embeddings_model",
       "SELECT mc.id, me.embedding FROM memory_chunks mc JOIN memory_embeddings me ON mc.id = "
       "me.chunk_id WHERE (mc.archived = 0 OR mc.pinned = 1) AND me.model = ?1"},
      {"idx_chunk_keys_model", "SELECT COUNT(*) FROM memory_chunk_keys WHERE model IS NOT ?1"},
      {"idx_memory_refs_chunk", "DELETE FROM memory_refs WHERE chunk_id = ?1"},
      {"idx_memory_refs_kind_target",
       "SELECT chunk_id, offset, kind, raw FROM memory_refs WHERE target IS NULL AND kind IN "
       "('plan', 'section')"},
      {"idx_memory_contradictions_status",
       "SELECT COUNT(*) FROM memory_contradictions WHERE status='open'"},
      {"idx_memory_entity_aliases_entity",
       "SELECT display FROM memory_entity_aliases WHERE entity_id = ?1 AND display != ?2"},
      {"idx_memory_entity_mentions_entity",
       "SELECT COUNT(*) FROM memory_entity_mentions m WHERE m.entity_id = ?1"},
      {"idx_memory_fact_groups_noncanon",
       "SELECT g.group_id, g.chunk_id FROM memory_fact_groups g WHERE g.is_canonical = 0 ORDER BY "
       "g.group_id LIMIT ?1"},
  };
  std::set<std::string> served;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.sql);
    const Lines plan = query_plan(c, cs.sql);
    EXPECT_TRUE(uses_index(plan, cs.index)) << cs.index;
    served.insert(cs.index);
  }
  // Taken in index order: the newest facts come without a sort.
  EXPECT_EQ(query_plan(c, cases[1].sql),
            Lines{"SEARCH mc USING INDEX idx_memory_chunks_archived_v2 (archived=?)"});

  // No other index is laid, but the core file's currency mark (which no
  // query reads).
  served.insert("idx_memory_fact_groups_superseded");
  // The set is ordered and free of repeats, like the query's result, so the comparison works both
  // ways: a new index without a case above fails here, and so does a case whose index is gone.
  EXPECT_EQ(column_of(c, kIndexNames), Lines(served.begin(), served.end()));
}

// The indexes earlier files were given and no query uses, as they were made.
constexpr const char* kOldIndexes[] = {
    "CREATE INDEX idx_memory_chunks_scope ON memory_chunks(scope)",
    "CREATE INDEX idx_memory_chunks_tag ON memory_chunks(chunk_tag)",
    "CREATE INDEX idx_memory_chunks_pinned ON memory_chunks(pinned) WHERE pinned = 1",
    "CREATE INDEX idx_memory_chunks_project ON memory_chunks(project_id)",
    "CREATE INDEX idx_memory_chunks_valid ON memory_chunks(invalid_at) WHERE invalid_at IS NULL",
    "CREATE INDEX idx_memory_chunks_invalid_class ON memory_chunks(invalid_class) WHERE "
    "invalid_class IS NOT NULL",
    "CREATE INDEX idx_memory_chunks_created ON memory_chunks(created_at, id)",
    "CREATE INDEX idx_import_jobs_status ON import_jobs(status)",
    "CREATE INDEX idx_vault_overrides_vault ON memory_vault_overrides(vault_id)",
    "CREATE INDEX idx_memory_fact_groups_group ON memory_fact_groups(group_id)",
    "CREATE INDEX idx_memory_sources_watch ON memory_sources(watch, last_synced_at) WHERE watch = "
    "1 AND broken_reason IS NULL",
    "CREATE INDEX idx_memory_sources_kind ON memory_sources(kind)",
};

TEST_F(MemorySchemaTest, UnusedIndexesLeaveOlderFilesAndNeverReachNewOnes) {
  Connection fresh = open_file(file("new.db"));
  ASSERT_TRUE(apply_memory_schema(fresh));
  const Lines current = schema_dump(fresh);
  const Lines current_indexes = column_of(fresh, kIndexNames);

  // A file of an earlier build: the same tables with every old index, and
  // chunks in them.
  Connection c = open_file(file());
  ASSERT_TRUE(apply_memory_schema(c));
  for (const char* sql : kOldIndexes) exec(c, sql);
  exec(c,
       "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, pinned) VALUES "
       "('a', 'MEMORY.md', 'alpha bravo', 'h', 'm', 'PREF', 1), "
       "('b', 'MEMORY.md', 'charlie delta', 'h', 'm', NULL, 0)");
  // Confirms the starting point: 11 current indexes plus the 12 old ones make 23. If some had not
  // been laid, their absence later would prove nothing.
  ASSERT_EQ(column_of(c, kIndexNames).size(), current_indexes.size() + std::size(kOldIndexes));

  ASSERT_TRUE(apply_memory_schema(c));
  EXPECT_EQ(column_of(c, kIndexNames), current_indexes);
  // Compares complete definitions, where the names above would miss an index that kept its name
  // but changed its columns.
  EXPECT_EQ(schema_dump(c), current) << "the same schema as a new file";
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_chunks"), 2);
  EXPECT_EQ(matches(c, "charlie"), 1);
  expect_fts_consistent(c);
  EXPECT_EQ(column_of(c, "PRAGMA integrity_check"), Lines{"ok"});

  // Once gone they stay gone, and a file without them is left as it is.
  ASSERT_TRUE(apply_memory_schema(c));
  EXPECT_EQ(schema_dump(c), current);
  // The way the core file receives the tables, inside one transaction.
  Database db(std::move(c));
  // The passes above have removed the old indexes, so they are laid again to give
  // init_memory_tables something to drop.
  for (const char* sql : kOldIndexes) db.with([&](Connection& conn) { exec(conn, sql); });
  ASSERT_TRUE(init_memory_tables(db));
  db.with([&](Connection& conn) { EXPECT_EQ(schema_dump(conn), current); });
}

// A file of the build before: the full-text table with the path first, the
// archived index with ids and paths in it, and no stat record column. It
// ends with a new file's schema, and every query answers as before: the
// same rows with the same bm25 scores, for terms of either column and for
// column filters.
TEST_F(MemorySchemaTest, OlderFullTextAndArchivedIndexAreLaidOutAgainWithTheSameAnswers) {
  Connection fresh = open_file(file("new.db"));
  ASSERT_TRUE(apply_memory_schema(fresh));
  const Lines current = schema_dump(fresh);

  Connection c = open_file(file());
  ASSERT_TRUE(apply_memory_schema(c));
  // The triggers belong to memory_chunks, so they survive the drop of memory_fts and fill the old
  // layout from the rows below. The archived index keeps its current name with other columns, so a
  // check by name alone would leave it as it is. The UPDATE takes a document out of the index and
  // puts it back, so the scores compared later also cover a changed chunk.
  exec(c, R"sql(
    DROP TABLE memory_fts;
    CREATE VIRTUAL TABLE memory_fts USING fts5(
      path, text, content='memory_chunks', content_rowid='rowid'
    );
    DROP INDEX idx_memory_chunks_archived_v2;
    CREATE INDEX idx_memory_chunks_archived_v2 ON memory_chunks(archived, created_at, id, scope,
      chunk_tag, path, project_id, source_host, pinned);
    ALTER TABLE memory_files DROP COLUMN file_stat;
    INSERT INTO memory_chunks (id, path, text, hash, model) VALUES
      ('a', 'memory/alpha.md', 'alpha bravo alpha', 'h', 'm'),
      ('b', 'memory/bravo.md', 'charlie alpha delta echo', 'h', 'm'),
      ('c', 'memory/alpha.md', 'bravo notes on charlie', 'h', 'm');
    UPDATE memory_chunks SET text = 'charlie alpha delta echo bravo' WHERE id = 'b';
    INSERT INTO memory_files (path, content_hash) VALUES ('memory/alpha.md', 'x');
  )sql");
  // The column filters matter most here: had the move mixed up the two columns, a bare word would
  // still find the same rows, but "path : (bravo)", which only row b answers, would not.
  const char* queries[] = {"alpha", "bravo", "\"alpha\" OR \"charlie\"", "text : (bravo)", "path : (bravo)",
                           "memory", "alpha AND bravo", "\"charlie alpha\""};
  auto answers = [&](Connection& conn) {
    Lines out;
    for (const char* q : queries) {
      // %.17g prints enough digits to tell any two doubles apart, so equal text means equal
      // scores. bm25 without weights counts all columns alike, so exchanging text and path must
      // not move a score.
      auto st = conn.prepare(
          "SELECT group_concat(rowid || '=' || printf('%.17g', score), ' ') FROM (SELECT rowid, "
          "bm25(memory_fts) AS score FROM memory_fts WHERE memory_fts MATCH ?1 ORDER BY rank)");
      EXPECT_TRUE(st && st->bind(1, q));
      // An aggregate without GROUP BY gives one row even when nothing matched, with NULL in it,
      // which becomes "-" below.
      auto row = st->step();
      EXPECT_TRUE(row && *row) << q;
      out.push_back(std::string(q) + ": " + st->column_optional_text(0).value_or("-"));
    }
    return out;
  };
  const Lines before = answers(c);

  ASSERT_TRUE(apply_memory_schema(c));
  EXPECT_EQ(schema_dump(c), current);
  EXPECT_EQ(answers(c), before);
  EXPECT_EQ(column_of(c, "SELECT name FROM pragma_table_info('memory_fts') ORDER BY cid"),
            (Lines{"text", "path"}));
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM memory_chunks"), 3);
  // The file's record survives and its file_stat is back but empty. ifnull is needed because
  // joining a NULL with || would make the whole line NULL.
  EXPECT_EQ(column_of(c, "SELECT path || '|' || content_hash || '|' || ifnull(file_stat, '-') FROM memory_files"),
            Lines{"memory/alpha.md|x|-"});
  expect_fts_consistent(c);
  // Writes after the move reach the index through the same triggers.
  exec(c, "DELETE FROM memory_chunks WHERE id = 'a'");
  EXPECT_EQ(matches(c, "alpha"), 2);  // one by its text, one by its path
  // Chunk b has alpha in its text and chunk c only in its path, memory/alpha.md, so the filter
  // leaves one of the two. Triggers that put values in the wrong columns would change this count.
  EXPECT_EQ(matches(c, "text : alpha"), 1);
  expect_fts_consistent(c);

  // Once moved, a later pass leaves the file as it is.
  ASSERT_TRUE(apply_memory_schema(c));
  EXPECT_EQ(schema_dump(c), current);
}

}  // namespace
}  // namespace orv::db
