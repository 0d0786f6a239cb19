/*
 * Exercises the profile table and the candidate query on the test database. Tests insert chunk
 * rows through one helper, call the storage functions, and then look at the table with direct SQL,
 * so a write is not judged only by the code that reads it back. The table has to be ensured before
 * a store can succeed, while reading without it simply yields no profile. The candidate tests feed
 * rows of differing rank and compare the ordered list of texts that comes back.
 */
#include "memory_render/profile_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/memory_db.h"

namespace orv::memory::reflection {
namespace {

using orv::testing::exec;
using orv::testing::one;

class ProfileStoreTest : public orv::testing::MemoryDbTest {
 protected:
  // One memory_chunks row; `extra` are further "column = value" pairs as
  // SQL literals.
  void chunk(const std::string& id, const std::string& text_sql, const std::string& created_at,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // `text_sql` goes into the statement unquoted, so callers pass a quoted literal or an
    // expression such as char(9) || char(9); `id` and `created_at` get their quotes here.
    std::string columns = "id, path, start_line, end_line, text, hash, model, created_at";
    std::string values = "'" + id + "', 'MEMORY.md', 1, 1, " + text_sql + ", 'h', 'm', '" + created_at + "'";
    for (const auto& [column, value] : extra) {
      // Name and literal are appended in the same step, which keeps both lists equal in length and
      // order, as the INSERT needs.
      columns += ", " + column;
      values += ", " + value;
    }
    exec(*db_, "INSERT INTO memory_chunks (" + columns + ") VALUES (" + values + ")");
  }
};

TEST_F(ProfileStoreTest, NoProfileBeforeTheFirstStore) {
  EXPECT_FALSE(read_profile_row(*db_)) << "no table yet";
  ASSERT_TRUE(ensure_profile_table(*db_));
  ASSERT_TRUE(ensure_profile_table(*db_)) << "a second ensure changes nothing";
  EXPECT_FALSE(read_profile_row(*db_));
  EXPECT_FALSE(load_profile(*db_));
  // Ensuring the table must not plant a placeholder row; a count of 0 shows that the missing
  // profile is a missing row.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_profile"), "0");
}

TEST_F(ProfileStoreTest, LaterStoreOverwritesTheOneRow) {
  ASSERT_TRUE(ensure_profile_table(*db_));
  // A failed store becomes -1 through value_or and so cannot match; the first write and the
  // overwrite must both return 1.
  ASSERT_EQ(store_profile(*db_, "I am a nurse", "2024-01-01T00:00:00+00:00", 1, 4).value_or(-1), 1);
  ASSERT_EQ(store_profile(*db_, "I am a pilot\nI live in Oslo", "2024-02-02T00:00:00+00:00", 2, 9).value_or(-1), 1);

  // group_concat joins the rows with commas, so a second row would lengthen this string and break
  // the comparison.
  EXPECT_EQ(one(*db_, "SELECT group_concat(id || '|' || profile || '|' || updated_at || '|' || fact_count || '|' || "
                      "source_count) FROM memory_profile"),
            "1|I am a pilot\nI live in Oslo|2024-02-02T00:00:00+00:00|2|9");
  const auto row = load_profile(*db_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->profile, "I am a pilot\nI live in Oslo");
  EXPECT_EQ(row->updated_at, "2024-02-02T00:00:00+00:00");
  EXPECT_EQ(row->fact_count, 2);
}

TEST_F(ProfileStoreTest, UnreadableOrBlankRowIsNoProfile) {
  ASSERT_TRUE(ensure_profile_table(*db_));
  // The store itself accepts blank text; it is load_profile that treats such a row as no profile.
  ASSERT_TRUE(store_profile(*db_, " \n\t ", "2024-01-01T00:00:00+00:00", 0, 3));
  EXPECT_TRUE(read_profile_row(*db_)) << "the raw row is there";
  EXPECT_FALSE(load_profile(*db_)) << "but a blank profile is none";

  // SQLite can keep 'many' as text in a column meant for integers, so the row now has good profile
  // text and only its count cannot be read.
  exec(*db_, "UPDATE memory_profile SET profile = 'I am a nurse', fact_count = 'many'");
  EXPECT_FALSE(read_profile_row(*db_)) << "a count that is not an integer";
  EXPECT_FALSE(load_profile(*db_));
}

TEST_F(ProfileStoreTest, StoreWithoutTableIsTheDatabaseError) {
  const auto stored = store_profile(*db_, "I am a nurse", "t", 1, 1);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message().find("memory_profile"), std::string::npos) << stored.error().chain();
}

TEST_F(ProfileStoreTest, CandidatesRankedBySignalThenAge) {
  // Rank: importance, else 8 pinned / 7 for four exact tags / 4.
  chunk("imp9", "'stored importance nine'", "2020-01-01 00:00:00", {{"importance", "9"}});
  // Without a stored importance the pin counts as 8, just below the stored 9 above.
  chunk("pin", "'pinned without importance'", "2020-01-01 00:00:00", {{"pinned", "1"}});
  chunk("pref_old", "'older preference'", "2021-01-01 00:00:00", {{"chunk_tag", "'PREF'"}});
  chunk("user_new", "'newer user fact'", "2022-01-01 00:00:00", {{"chunk_tag", "'USER'"}});
  // Only the exact upper-case tag earns 7, so this row falls to 4 and precedes the plain row by
  // its later date alone.
  chunk("lower_tag", "'lower-case tag counts as untagged'", "2023-06-01 00:00:00", {{"chunk_tag", "'pref'"}});
  chunk("plain", "'  untagged plain fact  '", "2023-01-01 00:00:00");
  // A stored importance wins over the pin: this row ranks 2, not 8, and comes last although it is
  // the newest one returned.
  chunk("pin_low", "'pinned but importance two'", "2024-01-01 00:00:00", {{"pinned", "1"}, {"importance", "2"}});
  // Never candidates, or dropped once read.
  chunk("archived", "'archived fact'", "2024-05-01 00:00:00", {{"archived", "1"}, {"importance", "10"}});
  chunk("invalid", "'superseded fact'", "2024-05-01 00:00:00",
        {{"invalid_at", "'2024-05-02 00:00:00'"}, {"importance", "10"}});
  // Two characters remain after trimming, which is too short. With the limit of 3 below, this row
  // takes no place, unlike the tab-only one.
  chunk("short", "'  ab  '", "2024-05-01 00:00:00", {{"importance", "10"}});
  chunk("tabs", "char(9) || char(9) || char(9)", "2024-05-01 00:00:00", {{"importance", "10"}});

  const auto all = profile_candidates(*db_, 120);
  ASSERT_TRUE(all) << all.error().chain();
  EXPECT_EQ(*all, (std::vector<std::string>{"stored importance nine", "pinned without importance", "newer user fact",
                                            "older preference", "lower-case tag counts as untagged",
                                            "untagged plain fact", "pinned but importance two"}));

  // The tab-only row ranks first and takes one of the limit's places before
  // it is dropped, so fewer texts than the limit come back.
  const auto top = profile_candidates(*db_, 3);
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, (std::vector<std::string>{"stored importance nine", "pinned without importance"}));
}

TEST_F(ProfileStoreTest, CandidateRowThatIsNotTextIsSkipped) {
  // Importance 9 puts the blob ahead of the fact, so the query meets it first and must go on
  // instead of failing.
  chunk("blob", "x'00ff00ff'", "2024-01-01 00:00:00", {{"importance", "9"}});
  chunk("fact", "'I drink tea'", "2024-01-01 00:00:00");
  const auto got = profile_candidates(*db_, 120);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<std::string>{"I drink tea"});
}

}  // namespace
}  // namespace orv::memory::reflection
