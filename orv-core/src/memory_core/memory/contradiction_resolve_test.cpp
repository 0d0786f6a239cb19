/*
 * Drives the listing, the resolve and the two row readers against a fixture database. Tests put
 * queue rows in with add, which also creates the two chunks a row points at, then call one
 * operation and compare either the returned entries or the strings of state(). Those strings cover
 * queue statuses, hidden chunks, superseded group rows and the prompt cache count, so an unwanted
 * side effect shows up next to the expected change. Set-up plants one cache row: "cache 1"
 * therefore means nothing was emptied and "cache 0" that a resolve went through.
 */
#include "memory/contradiction_resolve.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::contradictions {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

struct QueueRow {
  // Keep to 1..9 with add: the last digit becomes the day of created_at, so id order is also date
  // order. An id of 10 would give the day 00 and sort as the oldest.
  int id;
  const char* slot;  // nullptr for NULL
  const char* import_value;
  const char* native_value;
  const char* status = "open";
};

// memory.db whose queue rows i pair the chunks "i<i>" and "n<i>".
class ResolveTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base set-up returns only from that function. The wrapper stops
    // here as well, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // The far expiry date keeps the row from lapsing, so a count of 0 later can only come from the
    // cache being emptied.
    exec(*db_, "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01')");
  }

  // A null pointer becomes the bare word NULL, which differs from an empty string in the table.
  // Quotes are not escaped, so test texts must contain no single quote.
  static std::string sql_text(const char* text) { return text ? "'" + std::string(text) + "'" : "NULL"; }

  // An id that is already taken is left as it was, including its pinned flag, so a test can create
  // a chunk with special settings before add mentions it.
  void chunk(const std::string& id, bool pinned = false) {
    exec(*db_, "INSERT OR IGNORE INTO memory_chunks (id, path, start_line, end_line, text, hash, model, pinned) "
               "VALUES ('" + id + "', 'MEMORY.md', 1, 1, 'text of " + id + "', 'h', 'm', " +
                   (pinned ? "1" : "0") + ")");
  }

  // Texts and chunk ids are built from the id, so an expected value such as "import 1" or "n1"
  // tells which queue row it came from.
  void add(const QueueRow& r) {
    const std::string n = std::to_string(r.id);
    chunk("i" + n);
    chunk("n" + n);
    exec(*db_, "INSERT INTO memory_contradictions (id, import_chunk_id, native_chunk_id, slot, import_value, "
               "native_value, import_text, native_text, import_scope, native_scope, cosine, status, created_at) "
               "VALUES (" + n + ", 'i" + n + "', 'n" + n + "', " + sql_text(r.slot) + ", " +
                   sql_text(r.import_value) + ", " + sql_text(r.native_value) + ", 'import " + n + "', 'native " + n +
                   "', 'import:chatgpt', NULL, 0.9, '" + r.status + "', '2024-01-0" + n.substr(n.size() - 1) +
                   " 00:00:00')");
  }

  std::vector<std::int64_t> listed_ids(bool all = false) {
    auto rows = list_rows(*db_, all);
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::int64_t> out;
    // EXPECT_TRUE does not end the function, so the result is tested again before it is read. On
    // failure the list stays empty.
    if (rows)
      for (const auto& r : *rows) out.push_back(r.id);
    return out;
  }

  // Statuses, hidden chunks and group rows: everything a resolve may change.
  std::vector<std::string> state() {
    // One string per queue row, such as "1:kept_native:1". The last digit is 1 once resolved_at is
    // set.
    auto out = texts(*db_, "SELECT id || ':' || status || ':' || (resolved_at IS NOT NULL) FROM "
                           "memory_contradictions ORDER BY id");
    // COALESCE is needed because joining NULL with || makes the whole string NULL. A chunk hidden
    // with the class "wrong" reads "hidden i1:wrong".
    for (auto& s : texts(*db_, "SELECT id || ':' || COALESCE(invalid_class, '-') FROM memory_chunks WHERE "
                               "invalid_at IS NOT NULL ORDER BY id"))
      out.push_back("hidden " + s);
    // Only superseded members are listed. "group i1>n1:resolution:1" says that i1 gave way to n1
    // because of queue row 1.
    for (auto& s : texts(*db_, "SELECT chunk_id || '>' || COALESCE(superseded_by, '-') || ':' || reason FROM "
                               "memory_fact_groups WHERE is_canonical = 0 ORDER BY chunk_id"))
      out.push_back("group " + s);
    out.push_back("cache " + one(*db_, "SELECT COUNT(*) FROM memory_cache"));
    return out;
  }
};

TEST_F(ResolveTest, ListMergesOneFactAndRanksLegalThenPricingThenTheRest) {
  // Rows 1, 3 and 5 differ only in case and outer spaces, so all three share the key "governing
  // law" although their values differ. Row 2 is older than rows 7 and 4 and still precedes them,
  // which shows that rank is compared before date.
  add({1, "Governing Law", "Delaware", "New York"});
  add({2, "pricing tier", "$10", "$12"});
  add({3, "governing law ", "Delaware", "NY"});
  add({4, "favourite tea", "oolong", "sencha"});
  add({5, "GOVERNING LAW", "DE", "NY"});
  add({6, "Software licence", "MIT", "GPL"});
  add({7, "office city", "Paris", "Lyon"});

  auto rows = list_rows(*db_, false);
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  for (const auto& r : *rows) got.emplace_back(r.id, r.sources);
  // Rank 0 (licence 6, governing law 1..5), then pricing, then the rest
  // newest first.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{6, 1}, {1, 3}, {2, 1}, {7, 1}, {4, 1}}));

  // The merged entry takes its texts, values and date from row 1 alone. The "DE" and "NY" of its
  // siblings appear only as the count of 3.
  const ContradictionRow& law = (*rows)[1];
  EXPECT_EQ(law, (ContradictionRow{1, "i1", "n1", "Governing Law", "Delaware", "New York", "import 1", "native 1",
                                   "import:chatgpt", std::nullopt, 0.9, "open", "2024-01-01 00:00:00", 3}));
  EXPECT_EQ(row_json(law).dump(),
            R"({"cosine":0.9,"created_at":"2024-01-01 00:00:00","id":1,"import_chunk_id":"i1",)"
            R"("import_scope":"import:chatgpt","import_text":"import 1","import_value":"Delaware",)"
            R"("native_chunk_id":"n1","native_scope":null,"native_text":"native 1","native_value":"New York",)"
            R"("slot":"Governing Law","sources":3,"status":"open"})");
}

TEST_F(ResolveTest, ListKeysRowsWithoutASlotByTheirValues) {
  // Rows 1 and 3 meet after lower-casing and trimming spaces and dots: both give "acme corp" and
  // "globex". The blank slot of row 3 counts as no slot.
  add({1, nullptr, "Acme Corp.", "Globex"});
  add({2, "value mismatch (judged)", "Acme", "Globex"});  // a slot of its own
  add({3, "  ", " acme corp", "GLOBEX."});
  add({4, nullptr, "Acme Corp", nullptr});  // a missing value stands alone
  add({5, nullptr, "Acme Corp", nullptr});
  auto rows = list_rows(*db_, false);
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  for (const auto& r : *rows) got.emplace_back(r.id, r.sources);
  // The merged entry comes after row 2, so it is placed by its oldest row, 1, and not by row 3,
  // which would have put it ahead.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 1}, {4, 1}, {2, 1}, {1, 2}}));
}

TEST_F(ResolveTest, ListShowsOfferableRowsOfTheAskedStatuses) {
  add({1, "vendor", "a", "b"});
  add({2, "vendor", "a", "c", "no_conflict"});
  add({3, "vendor", "a", "d", "candidate"});
  add({4, "value mismatch (auto)", "a", "e"});  // back to "candidate" when listed
  add({5, "city", "x", "y"});
  // Without its import chunk row 5 cannot be shown, and it stays out of the list even when every
  // status is asked for.
  exec(*db_, "DELETE FROM memory_chunks WHERE id = 'i5'");
  add({6, "plan", "x", "y"});
  exec(*db_, "UPDATE memory_contradictions SET cosine = NULL WHERE id = 6");

  EXPECT_EQ(listed_ids(false), (std::vector<std::int64_t>{6, 1}));
  // Listing is not a pure read: the auto-slot row was inserted as open and is stored as a
  // candidate afterwards.
  EXPECT_EQ(one(*db_, "SELECT status FROM memory_contradictions WHERE id = 4"), "candidate");
  // With `all`, one pair key in three statuses is three entries.
  EXPECT_EQ(listed_ids(true), (std::vector<std::int64_t>{6, 4, 3, 2, 1}));
  auto rows = list_rows(*db_, false);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().cosine, 0.0);
}

TEST_F(ResolveTest, ListKeepsAtMost200Entries) {
  // Each row has a slot of its own, so nothing merges and 201 rows make 201 entries, one over the
  // limit.
  for (int i = 1; i <= 201; ++i) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES ('i" +
                   std::to_string(i) + "', 'M', 1, 1, 't', 'h', 'm'), ('n" + std::to_string(i) +
                   "', 'M', 1, 1, 't', 'h', 'm')");
    exec(*db_, "INSERT INTO memory_contradictions (id, import_chunk_id, native_chunk_id, slot, import_text, "
               "native_text, cosine, status) VALUES (" + std::to_string(i) + ", 'i" + std::to_string(i) + "', 'n" +
                   std::to_string(i) + "', 'slot " + std::to_string(i) + "', 'a', 'b', 0.5, 'open')");
  }
  const auto ids = listed_ids();
  // Fatal on purpose, since front() and back() are undefined on an empty vector.
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(ids.front(), 201);
  // The limit cuts the end of the ordered list: 201 down to 2 remain and id 1 is dropped.
  EXPECT_EQ(ids.back(), 2);
}

TEST_F(ResolveTest, RefusalsChangeNothing) {
  add({1, "Governing Law", "Delaware", "New York"});
  add({2, "governing law", "Delaware", "NY"});
  add({3, "vendor", "a", "b", "candidate"});
  exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, pinned) VALUES "
             "('c7', 'M', 1, 1, 't', 'h', 'm', 1)");
  // Row 2 shares its slot with row 1, so keeping the import side of row 1 would also have to hide
  // the pinned c7.
  exec(*db_, "UPDATE memory_contradictions SET native_chunk_id = 'c7' WHERE id = 2");
  // Taken once before the loop, so a change made by one refusal would also make the later
  // comparisons fail.
  const auto before = state();

  struct Case {
    std::int64_t id;
    std::string keep;
    std::string message;
  };
  const Case cases[] = {
      {99, "native", "no contradiction with id 99"},
      {3, "native", "contradiction 3 is not open (status: candidate)"},
      {1, "IMPORT", "--keep must be 'import', 'native', or 'dismiss' (got 'IMPORT')"},
      {1, "", "--keep must be 'import', 'native', or 'dismiss' (got '')"},
      // The sibling's native chunk is pinned, not the named row's.
      {1, "import", "native chunk c7 is pinned \xE2\x80\x94 unpin it first if history should really win"},
  };
  for (const auto& c : cases) {
    auto got = resolve(*db_, c.id, c.keep);
    ASSERT_FALSE(got) << c.id << " " << c.keep;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(state(), before) << c.message;
  }
}

TEST_F(ResolveTest, KeepingASideHidesTheOtherForTheWholeGroup) {
  // Rows 1 and 3 form the group. Row 4 has the same slot but is a candidate, and row 2 is about
  // another fact, so both must keep their status.
  add({1, "Governing Law", "Delaware", "New York"});
  add({2, "pricing", "$10", "$12"});
  add({3, " governing law", "DE", "NY"});
  add({4, "GOVERNING LAW", "Delaware", "NY", "candidate"});
  exec(*db_, "UPDATE memory_chunks SET pinned = 1 WHERE id = 'i3'");  // only --keep import checks pins
  auto got = resolve(*db_, 3, "native");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "kept_native");
  // Each hidden chunk is superseded by the partner in its own queue row, with that row's id in the
  // reason: i1 by n1 and i3 by n3, although only row 3 was named.
  EXPECT_EQ(state(), (std::vector<std::string>{"1:kept_native:1", "2:open:0", "3:kept_native:1", "4:candidate:0",
                                               "hidden i1:wrong", "hidden i3:wrong",
                                               "group i1>n1:resolution:1", "group i3>n3:resolution:3", "cache 0"}));

  // The opposite direction on a lone row: now the native chunk is hidden and i2 takes its place.
  got = resolve(*db_, 2, "import");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "kept_import");
  EXPECT_EQ(one(*db_, "SELECT COALESCE(invalid_class, '-') FROM memory_chunks WHERE id = 'n2'"), "wrong");
  EXPECT_EQ(one(*db_, "SELECT superseded_by FROM memory_fact_groups WHERE chunk_id = 'n2'"), "i2");
}

TEST_F(ResolveTest, ValueGroupsAndLoneRowsResolve) {
  constexpr const char* kStatuses =
      "SELECT group_concat(id || status, ',') FROM (SELECT id, status FROM memory_contradictions ORDER BY id)";
  add({1, nullptr, "Acme Corp.", "Globex"});
  add({2, "value mismatch (auto)", " acme corp", "globex"});
  // Rows 3 and 4 are identical, but a missing native value gives no value key, so neither is a
  // sibling of the other.
  add({3, nullptr, "Acme Corp", nullptr});
  add({4, nullptr, "Acme Corp", nullptr});
  exec(*db_, "UPDATE memory_contradictions SET status = 'open' WHERE id = 2");  // as if judged, not yet reset
  exec(*db_, "DELETE FROM memory_chunks WHERE id = 'i4'");                    // not listed, still resolvable

  // Keeping the native side would hide i4, which no longer exists. The resolve still succeeds and
  // settles the row.
  auto got = resolve(*db_, 4, "native");
  ASSERT_TRUE(got) << got.error().message();
  // Row 2 is a candidate again although another row was named, so resolve resets auto-slot rows
  // too.
  EXPECT_EQ(one(*db_, kStatuses),
            "1open,2candidate,3open,4kept_native");
  // Row 2 normalises to the same two values as row 1, yet it is no longer open and is therefore
  // left out of the group.
  got = resolve(*db_, 1, "dismiss");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "no_conflict");
  EXPECT_EQ(one(*db_, kStatuses),
            "1no_conflict,2candidate,3open,4kept_native");
}

TEST_F(ResolveTest, DismissingSupersedesNothing) {
  add({1, "vendor", "a", "b"});
  // The values differ completely. A shared slot is enough to make the rows siblings, as values
  // count only when there is no usable slot.
  add({2, "Vendor", "c", "d"});
  auto got = resolve(*db_, 2, "dismiss");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "no_conflict");
  // There are no "hidden" or "group" lines, yet resolved_at is set on both rows and the cache is
  // emptied even though no chunk changed.
  EXPECT_EQ(state(), (std::vector<std::string>{"1:no_conflict:1", "2:no_conflict:1", "cache 0"}));
}

TEST_F(ResolveTest, AFailureMidGroupLeavesTheWholeGroupAsItWas) {
  add({1, "vendor", "a", "b"});
  add({2, "vendor", "c", "d"});
  // The trigger aborts the update of row 2 only. Resolving through row 1 pulls row 2 in as a
  // sibling, so the failure hits in the middle of the group.
  exec(*db_, "CREATE TRIGGER stop_two BEFORE UPDATE ON memory_contradictions WHEN old.id = 2 BEGIN "
             "SELECT RAISE(ABORT, 'row two locked'); END");
  const auto before = state();
  auto got = resolve(*db_, 1, "native");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("row two locked"), std::string::npos) << got.error().message();
  // The comparison includes the "cache 1" line: the cache is emptied only after a commit, and none
  // took place here.
  EXPECT_EQ(state(), before);
}

TEST_F(ResolveTest, RowReadersSkipRowsThatDoNotConvert) {
  auto refs = db_->with([](db::Connection& c) {
    // Plain literals fix the type of each value. Row 2 has a NULL chunk id and row 3 a text where
    // the id belongs. Reading goes on past both, so row 4 is returned.
    auto st = c.prepare("SELECT 1, 'i1', 'n1' UNION ALL SELECT 2, NULL, 'n2' UNION ALL SELECT 'x', 'i3', 'n3' "
                        "UNION ALL SELECT 4, 'i4', 'n4'");
    return read_contradiction_refs(*st);
  });
  EXPECT_EQ(refs, (std::vector<OpenContradictionRef>{{1, "i1", "n1"}, {4, "i4", "n4"}}));

  auto rows = db_->with([](db::Connection& c) {
    // The last column of row 2 is the integer 3. It is not turned into the text "3"; the whole row
    // is skipped.
    auto st = c.prepare("SELECT 1, 'i1', 'a', 'n1', 'b' UNION ALL SELECT 2, 'i2', 'a', 'n2', 3 "
                        "UNION ALL SELECT 5, 'i5', 'c', 'n5', 'd'");
    return read_contradiction_texts(*st);
  });
  EXPECT_EQ(rows, (std::vector<OpenContradictionTexts>{{1, "i1", "a", "n1", "b"}, {5, "i5", "c", "n5", "d"}}));
}

}  // namespace
}  // namespace orv::memory::contradictions
