// The strict migration readers, the forgiving id map, transcript text
// blocks, gateway bullet lines and lens URL patterns.
#include "daemon/row_readers.h"

#include <gtest/gtest.h>

#include "sqlite/sqlite.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

// Checks the row readers against in-memory SQLite databases and the text routines against literal
// inputs. A database test runs a script through this helper, prepares a SELECT on the connection
// it returns and passes the statement to a reader. The connection has to stay alive while the
// statement is in use, so tests hold both as locals. Each call opens a separate database, so tests
// share no rows.
sqlite::Connection memory_db(std::string_view script) {
  auto c = sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->execute_batch(script)) << script;
  return *std::move(c);
}

// The column order must match the indexes that read_core_chunk_rows uses, and the order by rowid
// returns rows as they were inserted.
constexpr std::string_view kChunkSelect =
    "SELECT id, path, start_line, end_line, text, hash, model, archived FROM memory_chunks "
    "ORDER BY rowid";

// The columns have no declared type, so SQLite stores values as given: 'one' stays text in
// start_line and NULL is accepted. That lets a test insert rows the reader must refuse. The result
// owns its strings and outlives the connection closed on return.
Result<std::vector<CoreChunkRow>> chunks_of(std::string_view inserts) {
  auto c = memory_db(
      "CREATE TABLE memory_chunks (id, path, start_line, end_line, text, hash, model, archived);" +
      std::string(inserts));
  auto st = c.prepare(kChunkSelect);
  EXPECT_TRUE(st);
  return read_core_chunk_rows(*st);
}

TEST(CoreRowReaders, ChunkRowsReadInOrderWithAbsentLines) {
  auto rows = chunks_of(
      "INSERT INTO memory_chunks VALUES ('b', 'p1', NULL, 7, 't1', 'h1', 'm1', 0);"
      "INSERT INTO memory_chunks VALUES ('a', 'p2', 2147483647, -2147483648, 't2', 'h2', 'm2', "
      "1);");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (CoreChunkRow{"b", "p1", std::nullopt, 7, "t1", "h1", "m1", 0}));
  // The id "a" comes second although it sorts before "b", which shows that the reader keeps
  // statement order.
  EXPECT_EQ((*rows)[1].id, "a");
  // The largest and smallest 32-bit values are still accepted; the next test goes one past the
  // largest.
  EXPECT_EQ((*rows)[1].start_line, 2147483647);
  EXPECT_EQ((*rows)[1].end_line, -2147483648);
  EXPECT_EQ((*rows)[1].archived, 1);
}

TEST(CoreRowReaders, OneBadChunkRowFailsTheWholeRead) {
  const std::string good = "INSERT INTO memory_chunks VALUES ('ok', 'p', 1, 2, 't', 'h', 'm', 0);";
  // The cases are a NULL number, a NULL text, an integer one above the 32-bit maximum, 4294967296,
  // which a bare cast would turn into 0, and a text where a number belongs.
  for (std::string_view bad : {
           "INSERT INTO memory_chunks VALUES ('x', 'p', 1, 2, 't', 'h', 'm', NULL);",
           "INSERT INTO memory_chunks VALUES ('x', NULL, 1, 2, 't', 'h', 'm', 0);",
           "INSERT INTO memory_chunks VALUES ('x', 'p', 2147483648, 2, 't', 'h', 'm', 0);",
           "INSERT INTO memory_chunks VALUES ('x', 'p', 1, 2, 't', 'h', 'm', 4294967296);",
           "INSERT INTO memory_chunks VALUES ('x', 'p', 'one', 2, 't', 'h', 'm', 0);",
       }) {
    // The bad row sits between two good ones, so neither stopping early with one row nor skipping
    // to the last would pass.
    auto rows = chunks_of(good + std::string(bad) + good);
    EXPECT_FALSE(rows) << bad;
  }
}

TEST(CoreRowReaders, CacheRowWithNullExpiryFailsTheRead) {
  auto c = memory_db(
      "CREATE TABLE memory_cache (presence_key, memories_json, expires_at);"
      "INSERT INTO memory_cache VALUES ('k1', '[]', '2026-01-01 00:00:00');");
  auto st = c.prepare("SELECT presence_key, memories_json, expires_at FROM memory_cache");
  auto rows = read_core_cache_rows(*st);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<CoreCacheRow>{{"k1", "[]", "2026-01-01 00:00:00"}}));

  ASSERT_TRUE(c.execute_batch("INSERT INTO memory_cache VALUES ('k2', '[]', NULL)"));
  // Prepared again because the first statement has already been stepped to its end; the new one
  // meets the good row k1 before the NULL in k2.
  st = c.prepare("SELECT presence_key, memories_json, expires_at FROM memory_cache");
  EXPECT_FALSE(read_core_cache_rows(*st));
}

TEST(CollectIdMap, LaterKeyWinsAndBadRowsAreSkipped) {
  auto c = memory_db(
      "CREATE TABLE t (k, v);"
      "INSERT INTO t VALUES ('c1', 'alice'), ('c2', NULL), (NULL, 'x'), ('c1', 'bob'),"
      " ('c3', 'scope:web');");
  // Without the order by rowid, SQL would not promise that 'alice' is read before 'bob', and the
  // result for c1 rests on that.
  auto st = c.prepare("SELECT k, v FROM t ORDER BY rowid");
  const auto map = collect_id_map(*st);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"c1", "bob"}, {"c3", "scope:web"}}));
}

TEST(TextBlocks, KeepsOnlyTextBlocksWithText) {
  const auto blocks = nlohmann::json::parse(R"([
    {"type":"text","text":"one"},
    {"type":"text","text":5},
    {"type":"Text","text":"capital"},
    {"type":"tool_use","text":"tool"},
    {"type":"text"},
    "text",
    {"text":"untyped"},
    {"type":"text","text":""},
    {"type":"text","text":"two"}
  ])");
  // The empty string stays, since a block needs a string and not a non-empty one. The number, the
  // capitalised type, the other type, the missing keys and the bare string are dropped.
  EXPECT_EQ(text_blocks(blocks), (std::vector<std::string>{"one", "", "two"}));
  // A single object is not an array, so it gives nothing even though it would count as a block
  // inside one.
  EXPECT_TRUE(text_blocks(nlohmann::json::parse(R"({"type":"text","text":"x"})")).empty());
}

TEST(FormatBullet, LinesByContext) {
  BulletContext ctx;
  ctx.scope = "chat";
  ctx.project = "p1";
  ctx.reference = "msg-9";
  ctx.page_label = "example.com/a_b:c@d-e.f";
  ctx.annotation_a = " via:wa";
  ctx.annotation_b = " who:me";
  // The first bullet loses both dashes and, as a preference, its project. The second starts with
  // spaces, so its dash survives and just the outer spaces go. The third passes through unchanged.
  const std::vector<std::string> bullets = {"- - [pref] likes tea", "  - met Ann  ", "plain"};
  EXPECT_EQ(
      format_bullet(bullets, ctx),
      (std::vector<std::string>{
          "- scope:chat ref:msg-9 page:example.com/a_b:c@d-e.f via:wa who:me | [pref] likes tea",
          "- scope:chat project:p1 ref:msg-9 page:example.com/a_b:c@d-e.f via:wa who:me | - met "
          "Ann",
          "- scope:chat project:p1 ref:msg-9 page:example.com/a_b:c@d-e.f via:wa who:me | plain",
      }));

  BulletContext bare;
  bare.scope = "web";
  // A preference under an alias tag is still a preference.
  bare.project = "p1";
  // The space makes this label unacceptable, so the expected lines have no page part.
  bare.page_label = "no label";
  // The "* " marker is not stripped, yet the tag behind it is still recognised and the project
  // left out; [DONE] is another category and keeps it.
  EXPECT_EQ(format_bullet(std::vector<std::string>{"* [PREFERENCE] tabs", "[DONE] x"}, bare),
            (std::vector<std::string>{"- scope:web | * [PREFERENCE] tabs",
                                      "- scope:web project:p1 | [DONE] x"}));
  bare.project.reset();
  const std::vector<std::string> one = {"fact"};
  // One label for each reason to refuse: a character outside the set, 201 bytes where 200 is the
  // limit, and the two bytes of an accented letter.
  for (const std::string& label :
       {std::string("has space"), std::string(201, 'a'), std::string("caf\xc3\xa9")}) {
    bare.page_label = label;
    EXPECT_EQ(format_bullet(one, bare), (std::vector<std::string>{"- scope:web | fact"})) << label;
  }
  // The accepted extremes are no characters at all, which still writes " page:", and exactly 200.
  for (const std::string& label : {std::string(), std::string(200, 'a')}) {
    bare.page_label = label;
    EXPECT_EQ(format_bullet(one, bare)[0], "- scope:web page:" + label + " | fact");
  }
}

TEST(LensUrlMatches, PatternRules) {
  struct Case {
    std::string_view pattern;
    std::string_view url;
    bool matches;
  };
  // The cases pair up around one rule each: "*" stops at a slash where "**" crosses it, a dot or
  // plus is literal, and the whole URL must match. The "ftp" case matches because that scheme is
  // not removed and so appears on both sides.
  const Case cases[] = {
      {"example.com/*", "https://example.com/docs", true},
      {"example.com/*", "https://example.com/docs/page", false},
      {"example.com/**", "https://example.com/docs/page", true},
      {"example.com/**", "http://example.com/", true},
      {"example.com/*", "example.com/x", true},
      {"example.com", "https://exampleXcom", false},
      {"example.com", "https://example.com/longer", false},
      {"https://example.com/*", "https://example.com/x", false},
      {"a+b.com/(x)?", "a+b.com/(x)?", true},
      {"a+b.com/(x)?", "aab.com/x", false},
      {"mail.*.com/**", "https://mail.google.com/u/0", true},
      {"mail.*.com/**", "https://mail.a/b.com/u", false},
      {"[a-z]{2}|x", "[a-z]{2}|x", true},
      {"ftp://host/*", "ftp://host/file", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lens_url_matches(c.pattern, c.url), c.matches) << c.pattern << " ~ " << c.url;
}

}  // namespace
}  // namespace orv::daemon
