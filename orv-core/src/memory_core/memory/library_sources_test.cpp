// The memory_sources record operations on a real memory.db: the upsert's
// flag rule, the broken-source insert, the due test, the page lookup, the
// body mark, the listing's skip of unreadable rows, and the URL stamps.
#include "memory/library_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/page_id.h"
#include "support/memory_db.h"

namespace orv::memory::library {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

class LibrarySources : public orv::testing::MemoryDbTest {
 protected:
  std::string col(std::string_view column, std::string_view key = "scan:/d/a.md") {
    return one(*db_, "SELECT ifnull(" + std::string(column) + ", 'NULL') FROM memory_sources WHERE source_key = '" +
                         std::string(key) + "'");
  }
  void upsert(bool watch, bool inject, std::string_view key = "scan:/d/a.md") {
    auto r = upsert_source(*db_, key, "md", "a.md", "/d/a.md", 120, 100, 3, std::nullopt, watch, inject);
    ASSERT_TRUE(r) << r.error().chain();
  }
};

TEST_F(LibrarySources, UpsertOnlyEverRaisesTheFlags) {
  struct Case {
    bool stored, passed;
    const char* result;
  };
  for (const Case& c : {Case{true, false, "1"}, Case{false, true, "1"}, Case{false, false, "0"}}) {
    SCOPED_TRACE(::testing::Message() << c.stored << "->" << c.passed);
    exec(*db_, "DELETE FROM memory_sources");
    upsert(c.stored, c.stored);
    upsert(c.passed, c.passed);
    EXPECT_EQ(col("watch"), c.result);
    EXPECT_EQ(col("inject_opt_in"), c.result);
  }
}

TEST_F(LibrarySources, UpsertHealsABrokenSourceAndKeepsItsIdentityAndCard) {
  upsert(false, false);
  exec(*db_,
       "UPDATE memory_sources SET broken_reason = 'missing', last_synced_at = '2020-01-01 00:00:00', "
       "created_at = '2019-05-05 05:05:05', card_state = 'carded', source_url = 'example.com/p'");
  const std::string id = col("id");
  auto r = upsert_source(*db_, "scan:/d/a.md", "txt", "b.txt", "/d/b.txt", std::nullopt, 7, 9, 400, false, false);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(one(*db_,
                "SELECT id || '|' || kind || '|' || display_name || '|' || abs_path || '|' || ifnull(bytes, 'NULL') || "
                "'|' || extracted_chars || '|' || chunk_count || '|' || truncated_at_chunk || '|' || "
                "ifnull(broken_reason, 'NULL') || '|' || created_at || '|' || card_state || '|' || source_url "
                "FROM memory_sources"),
            id + "|txt|b.txt|/d/b.txt|NULL|7|9|400|NULL|2019-05-05 05:05:05|carded|example.com/p");
  EXPECT_EQ(one(*db_, "SELECT last_synced_at >= datetime('now', '-60 seconds') FROM memory_sources"), "1");
}

TEST_F(LibrarySources, BrokenSourceInsertTouchesOnlyTheReasonOfAKnownKey) {
  upsert(true, true);
  exec(*db_, "UPDATE memory_sources SET last_synced_at = '2024-02-02 02:02:02'");
  auto r = record_broken_source(*db_, "scan:/d/a.md", "pdf", "other.pdf", "/x/other.pdf", "no extractable text");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(one(*db_,
                "SELECT kind || '|' || display_name || '|' || abs_path || '|' || chunk_count || '|' || watch || '|' || "
                "inject_opt_in || '|' || last_synced_at || '|' || broken_reason FROM memory_sources"),
            "md|a.md|/d/a.md|3|1|1|2024-02-02 02:02:02|no extractable text");

  ASSERT_TRUE(record_broken_source(*db_, "scan:/d/new.pdf", "pdf", "new.pdf", "/d/new.pdf", "bad"));
  EXPECT_EQ(col("chunk_count || watch || inject_opt_in || ifnull(last_synced_at, '-') || broken_reason",
                "scan:/d/new.pdf"),
            "000-bad");
}

TEST_F(LibrarySources, SyncDueTest) {
  exec(*db_,
       "INSERT INTO memory_sources (id, source_key, kind, display_name, last_synced_at) VALUES "
       "(1, 'never', 'md', 'n', NULL), (2, 'fresh', 'md', 'f', datetime('now')), "
       "(3, 'hour', 'md', 'h', datetime('now', '-3600 seconds')), (4, 'five', 'md', 'v', datetime('now', '-5 seconds'))");
  struct Case {
    std::int64_t id, interval;
    bool due;
  };
  for (const Case& c : {Case{1, 3600, true}, Case{2, 3600, false}, Case{3, 3600, true}, Case{3, 3601, false},
                        Case{4, 0, true}, Case{4, -7, true}, Case{4, 60, false}, Case{2, 0, false},
                        Case{99, 3600, true}}) {
    SCOPED_TRACE(::testing::Message() << "id " << c.id << " interval " << c.interval);
    EXPECT_EQ(is_sync_due(*db_, c.id, c.interval), c.due);
  }
}

TEST_F(LibrarySources, LookupsByIdAndKey) {
  upsert(false, false);
  auto id = source_id_by_key(*db_, "scan:/d/a.md");
  ASSERT_TRUE(id) << id.error().chain();
  auto key = source_key_by_id(*db_, *id);
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "scan:/d/a.md");

  auto none = source_key_by_id(*db_, *id + 1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(source_id_by_key(*db_, "scan:/nowhere"));
}

TEST_F(LibrarySources, PageLookupListsThePageAndItsSiteAndTakesTheSiteLiterally) {
  exec(*db_,
       "INSERT INTO memory_sources (id, source_key, kind, display_name, chunk_count, source_url, created_at, "
       "broken_reason) VALUES "
       "(1, 'k1', 'md', 'page itself', 4, 'ex_ample.com/p', '2024-01-01 00:00:01', NULL),"
       "(2, 'k2', 'md', 'page broken', 1, 'ex_ample.com/p', '2024-01-01 00:00:02', 'missing'),"
       "(3, 'k3', 'md', 'site root', 0, 'ex_ample.com', '2024-01-01 00:00:03', NULL),"
       "(4, 'k4', 'pdf', 'site docs', 2, 'ex_ample.com/docs', '2024-01-01 00:00:04', NULL),"
       "(5, 'k5', 'md', 'other tld', 1, 'ex_ample.com.uk/x', '2024-01-01 00:00:05', NULL),"
       "(6, 'k6', 'md', 'wildcard twin', 1, 'exXample.com/y', '2024-01-01 00:00:06', NULL),"
       "(7, 'k7', 'md', 'upper case', 1, 'EX_AMPLE.COM/z', '2024-01-01 00:00:07', NULL),"
       "(8, 'k8', 'md', 'site broken', 1, 'ex_ample.com/b', '2024-01-01 00:00:08', 'gone')");
  auto found = list_source_summaries(*db_, "ex_ample.com/p", 10, "ex_ample.com");
  ASSERT_TRUE(found) << found.error().chain();
  ASSERT_EQ(found->this_page.size(), 1u);
  EXPECT_EQ(found->this_page[0],
            (SourceSummary{1, "page itself", "md", 4, "ex_ample.com/p", "2024-01-01 00:00:01"}));
  std::vector<std::string> site;
  for (const auto& s : found->same_site) site.push_back(s.display_name);
  // LIKE folds ASCII case; the "_" of the site is a letter, not a wildcard.
  EXPECT_EQ(site, (std::vector<std::string>{"upper case", "site docs", "site root"}));

  auto limited = list_source_summaries(*db_, "ex_ample.com/p", 1, "ex_ample.com");
  ASSERT_TRUE(limited);
  ASSERT_EQ(limited->same_site.size(), 1u);
  EXPECT_EQ(limited->same_site[0].id, 7);

  auto percent = list_source_summaries(*db_, "nothing", 10, "%");
  ASSERT_TRUE(percent);
  EXPECT_TRUE(percent->same_site.empty());
}

TEST_F(LibrarySources, BodyMarkSparesTheCardAndTheCountTakesEveryChunk) {
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, scope, archived) VALUES "
       "('c1', 'scan:/d/a.md', 'one', 'h', 'm', 'web', 0), ('c2', 'scan:/d/a.md', 'two', 'h', 'm', 'doc:card', 0),"
       "('c3', 'scan:/d/a.md', 'three', 'h', 'm', 'personal', 1), ('c4', 'scan:/d/b.md', 'four', 'h', 'm', 'web', 0)");
  ASSERT_TRUE(mark_body_chunks(*db_, "scan:/d/a.md"));
  EXPECT_EQ(texts(*db_, "SELECT id || ':' || scope FROM memory_chunks ORDER BY id"),
            (std::vector<std::string>{"c1:doc:body", "c2:doc:card", "c3:doc:body", "c4:web"}));
  auto n = count_path_chunks(*db_, "scan:/d/a.md");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
}

TEST_F(LibrarySources, ListingOrdersByLastSyncAndSkipsUnreadableRows) {
  exec(*db_,
       "INSERT INTO memory_sources (id, source_key, kind, display_name, bytes, last_synced_at, watch, broken_reason) "
       "VALUES (1, 'old', 'md', 'o', 5, '2024-01-01 00:00:00', 1, NULL),"
       "(2, 'bad', 'md', 'b', 'not a number', '2024-06-01 00:00:00', 0, NULL),"
       "(3, 'new', 'md', 'n', NULL, '2024-06-01T00:00:00', 0, 'missing'),"
       "(4, 'tie', 'md', 't', 9, '2024-06-01 00:00:00', 0, NULL),"
       "(5, 'unsynced', 'md', 'u', 1, NULL, 0, NULL)");
  auto rows = list_sources(*db_);
  ASSERT_TRUE(rows) << rows.error().chain();
  std::vector<std::string> keys;
  for (const auto& r : *rows) keys.push_back(r.source_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tie", "new", "old", "unsynced"}));
  EXPECT_EQ((*rows)[1].broken_reason, "missing");
  EXPECT_FALSE((*rows)[1].bytes);
  EXPECT_TRUE((*rows)[2].watch);
}

TEST_F(LibrarySources, UrlStampMarksTheSourceAndOnlyTheUnstampedChunksOfItsFile) {
  upsert(false, false, "scan:/cache/a_b.md");
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, source_url) VALUES "
       "('c1', 'scan:/cache/a_b.md', 'one', 'h', 'm', NULL),"
       "('c2', 'scan:/cache/a_b.md', 'two', 'h', 'm', 'kept.org/x'),"
       "('c3', 'scan:/cache/aXb.md', 'three', 'h', 'm', NULL)");
  const auto page = page_id::page_id_for_url("https://www.Example.com/a/b?utm_source=x");
  ASSERT_TRUE(page);
  ASSERT_TRUE(stamp_url_source(*db_, "scan:/cache/a_b.md", "https://example.com/a/b", "markdown", page,
                               "/cache/a_b.md"));
  EXPECT_EQ(col("display_name || '|' || kind || '|' || source_url", "scan:/cache/a_b.md"),
            "https://example.com/a/b|markdown|" + page->page_key);
  EXPECT_EQ(texts(*db_, "SELECT id || '|' || ifnull(source_url, 'NULL') || '|' || ifnull(source_host, 'NULL') FROM "
                        "memory_chunks ORDER BY id"),
            (std::vector<std::string>{"c1|" + page->page_key + "|" + page->host, "c2|kept.org/x|NULL",
                                      "c3|NULL|NULL"}));

  // Page text without a page id: the name changes, the kind stays, no page.
  ASSERT_TRUE(stamp_page_source(*db_, "scan:/cache/a_b.md", "Q3 plan", std::nullopt, "/cache/a_b.md"));
  EXPECT_EQ(col("display_name || '|' || kind || '|' || ifnull(source_url, 'NULL')", "scan:/cache/a_b.md"),
            "Q3 plan|markdown|NULL");
}

}  // namespace
}  // namespace orv::memory::library
