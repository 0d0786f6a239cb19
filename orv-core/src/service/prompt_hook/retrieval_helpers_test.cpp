// The prompt hook's memory reads on a real memory.db, and the two pure
// helpers around its hits.
#include "prompt_hook/retrieval_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memory/age_label.h"
#include "memory/chunk_store.h"
#include "memory/search_result.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::prompt_hook {
namespace {

using testing::exec;

class RetrievalReads : public testing::MemoryDbTest {
 protected:
  // Path and text derive from the id: "c1" is stored with "p/c1" and "text c1". A null valid_at or
  // superseded_at becomes SQL NULL.
  void chunk(std::string_view id, std::string_view tag, const char* valid_at,
             std::string_view created_at, const char* superseded_at = nullptr) {
    db_->with([&](db::Connection& c) {
      auto n = c.execute(
          "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, valid_at, "
          "created_at, superseded_at) VALUES (?1, ?2, ?3, 'h', 'm', ?4, ?5, ?6, ?7)",
          id, "p/" + std::string(id), "text " + std::string(id), tag,
          valid_at ? std::optional<std::string>(valid_at) : std::nullopt, created_at,
          superseded_at ? std::optional<std::string>(superseded_at) : std::nullopt);
      // ASSERT_TRUE needs a void function and on failure leaves only this lambda, so the calling
      // test carries on.
      ASSERT_TRUE(n) << n.error().message();
    });
  }
  static std::vector<std::string> paths(const std::vector<RecentChunk>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.path);
    return out;
  }
};

TEST_F(RetrievalReads, RecentChunksTakeTheFirstFiveThatExist) {
  for (const char* id : {"c1", "c2", "c3", "c4", "c5", "c6", "c7"}) {
    chunk(id, "NOTE", nullptr, "2020-01-01 00:00:00");
  }
  // "gone" and "lost" have no row and take no place, so the five results end at c5, and c6 would
  // be the sixth.
  const std::vector<std::string> with_gaps = {"c1", "gone", "c2", "c3", "lost", "c4", "c5", "c6"};
  EXPECT_EQ(paths(fetch_recent_chunks(*db_, with_gaps)),
            (std::vector<std::string>{"p/c1", "p/c2", "p/c3", "p/c4", "p/c5"}));
  // The ids run against insertion order, which shows that the result follows the caller's order
  // and not the table's.
  const std::vector<std::string> seven = {"c7", "c6", "c5", "c4", "c3", "c2", "c1"};
  EXPECT_EQ(paths(fetch_recent_chunks(*db_, seven)),
            (std::vector<std::string>{"p/c7", "p/c6", "p/c5", "p/c4", "p/c3"}));
  // A row whose path is no text is skipped and does not count.
  exec(*db_, "UPDATE memory_chunks SET path = CAST(x'00ff' AS BLOB) WHERE id = 'c6'");
  // With c6 unreadable, c2 moves up into the fifth place.
  EXPECT_EQ(paths(fetch_recent_chunks(*db_, seven)),
            (std::vector<std::string>{"p/c7", "p/c5", "p/c4", "p/c3", "p/c2"}));
}

TEST_F(RetrievalReads, RecentChunkAgeComesFromValidAtElseCreatedAt) {
  chunk("d1", "DIGEST", nullptr, "2020-03-10 08:00:00");
  // Same created_at as d1, so any difference between their labels must come from valid_at.
  chunk("d2", "DIGEST", "2021-06-20 08:00:00", "2020-03-10 08:00:00");
  chunk("s1", "NOTE", nullptr, "2020-03-10 08:00:00", "2022-02-02 10:00:00");
  const std::vector<std::string> ids = {"d1", "d2", "s1"};
  const auto rows = fetch_recent_chunks(*db_, ids);
  ASSERT_EQ(rows.size(), 3u);
  namespace age = memory::age_label;
  // The expected labels come from age_label itself, so these checks fix which date is passed in
  // and do not depend on the wording of the label.
  EXPECT_EQ(rows[0].age_label, age::age_label("DIGEST", "2020-03-10 08:00:00", std::nullopt));
  EXPECT_EQ(rows[1].age_label, age::age_label("DIGEST", "2021-06-20 08:00:00", std::nullopt));
  // Without this check the two lines above could pass with the wrong date, if both dates happened
  // to give the same label.
  EXPECT_NE(rows[0].age_label, rows[1].age_label);
  // The row holds a time of 08:00:00 but the expected call passes only the day, so the time of day
  // must not affect the label of this superseded note.
  EXPECT_EQ(rows[2].age_label, age::age_label("NOTE", "2020-03-10", "2022-02-02 10:00:00"));
  EXPECT_EQ(rows[0].text, "text d1");
}

TEST_F(RetrievalReads, ChunkRefsOfTheGivenChunks) {
  chunk("r1", "NOTE", nullptr, "2020-01-01");
  chunk("r2", "NOTE", nullptr, "2020-01-01");
  chunk("r3", "NOTE", nullptr, "2020-01-01");
  exec(*db_,
       "INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) VALUES "
       "('r1', 'url', 'https://a', 'a', 0), ('r2', 'file', 'x.rs', NULL, 0), "
       "('r3', 'url', 'https://c', 'c', 0)");
  const std::vector<std::string> ids = {"r2", "r1"};
  auto refs = load_chunk_refs(*db_, ids);
  ASSERT_TRUE(refs) << refs.error().message();
  std::ranges::sort(*refs, {}, &ChunkRef::raw);
  // r3 was not asked for, so its reference must be absent, and the NULL target of r2 must arrive
  // as nullopt and not as an empty string.
  EXPECT_EQ(*refs,
            (std::vector<ChunkRef>{{"url", "https://a", "a"}, {"file", "x.rs", std::nullopt}}));

  // No ids: no statement at all, so even a file without the table answers.
  exec(*db_, "DROP TABLE memory_refs");
  auto none = load_chunk_refs(*db_, std::vector<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // With ids present the statement has to be prepared, and the dropped table turns that into an
  // error result.
  EXPECT_FALSE(load_chunk_refs(*db_, ids));
}

TEST_F(RetrievalReads, SupersededSinceMapsOnlySupersededChunks) {
  chunk("a", "NOTE", nullptr, "2020-01-01");
  chunk("b", "NOTE", nullptr, "2020-01-01", "2024-05-01 10:00:00");
  // One chunk that was never superseded and one id without a row: neither may produce an entry.
  const std::vector<std::string> plain = {"a", "missing"};
  EXPECT_TRUE(memory::age_label::superseded_since(*db_, plain).empty());
  // b is listed twice, yet the map must hold it once.
  const std::vector<std::string> ids = {"a", "b", "b"};
  EXPECT_EQ(memory::age_label::superseded_since(*db_, ids),
            (std::map<std::string, std::string>{{"b", "2024-05-01 10:00:00"}}));
}

memory::SearchResult hit(std::string path, std::string text,
                         std::optional<std::string> scope = std::nullopt) {
  memory::SearchResult r;
  // The id is copied from path before the next line moves path away; swapping the two would leave
  // chunk_id with a moved-from string.
  r.chunk_id = path;
  r.path = std::move(path);
  r.text = std::move(text);
  r.chunk_scope = std::move(scope);
  return r;
}

TEST(ContinuitySurfaces, WorkbenchSurfaceAndChannelIdsInHitOrder) {
  const std::vector<memory::SearchResult> hits = {
      hit("1", "", "workbench:surface:abc"),
      hit("2", "", "workbench:channel:c1:x"),
      hit("3", "", "workbench:surface:"),
      hit("4", "", "Workbench:surface:abc"),
      hit("5", "", "web"),
      hit("6", ""),
      hit("7", "", "workbench:other:abc"),
      hit("8", "", "workbench:surface:abc"),
  };
  // Hits 1, 2 and 8 contribute. "c1:x" shows that a later colon stays part of the channel id, and
  // the second "abc" that repeats are kept. An empty id, a capital W, an unknown kind, a foreign
  // scope and a missing scope each give nothing.
  EXPECT_EQ(continuity_surfaces(hits), (std::vector<std::string>{"abc", "c1:x", "abc"}));
}

std::vector<std::string> kept_paths(const std::vector<memory::SearchResult>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

TEST(DropNearDuplicates, DropsLaterHitsSharingHalfTheirWords) {
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  const std::string ten = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";
  const std::string ten_one_off = "alpha bravo charlie delta echo foxtrot golf hotel india kilo";
  // The texts differ in their last word: 9 shared out of 10 + 10 - 9 = 11, about 0.82, well over
  // the limit.
  EXPECT_EQ(kept_paths(drop_near_duplicates({hit("a", ten), hit("b", ten_one_off)})),
            (std::vector<std::string>{"a"}));
  // 2 of 4 words shared: exactly one half, a duplicate; 1 of 3 is not.
  EXPECT_EQ(kept_paths(drop_near_duplicates(
                {hit("a", "alpha bravo charlie"), hit("b", "ALPHA bravo delta")})),
            (std::vector<std::string>{"a"}));
  EXPECT_EQ(kept_paths(drop_near_duplicates({hit("a", "alpha bravo"), hit("b", "alpha delta")})),
            (std::vector<std::string>{"a", "b"}));
  // Punctuation stays on its word; words under 3 bytes do not count.
  EXPECT_EQ(kept_paths(drop_near_duplicates({hit("a", "alpha, bravo."), hit("b", "alpha bravo")})),
            (std::vector<std::string>{"a", "b"}));
  // Every word here is under 3 bytes, so both sets are empty and the union is 0. Even identical
  // texts are then both kept.
  EXPECT_EQ(kept_paths(drop_near_duplicates({hit("a", "a b c of to"), hit("b", "a b c of to")})),
            (std::vector<std::string>{"a", "b"}));
  // A dropped hit is never compared against: c repeats only b.
  EXPECT_EQ(kept_paths(drop_near_duplicates({hit("a", "one two three four"),
                                             hit("b", "one two three five"),
                                             hit("c", "three five six seven")})),
            (std::vector<std::string>{"a", "c"}));
  // A single hit takes the early return and comes back untouched, even with empty text.
  EXPECT_EQ(kept_paths(drop_near_duplicates({hit("only", "")})),
            (std::vector<std::string>{"only"}));
}

TEST(DropNearDuplicates, NamesTheDroppedHitUnderDebug) {
  testing::EnvGuard env;
  env.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  // The filter writes straight to the stderr descriptor, which the capture redirects, so the line
  // is caught although it bypasses the C++ streams. The exact comparison also proves that the kept
  // hit "a" is not named.
  drop_near_duplicates({hit("a", "same words here"), hit("mem/b.md", "same words here")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[hook-prompt] dedup: dropping near-duplicate from mem/b.md\n");
}

}  // namespace
}  // namespace orv::prompt_hook
