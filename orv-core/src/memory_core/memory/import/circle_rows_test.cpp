// The core database rows of a circle on a real orv-core.db: a batch applied
// twice, members without ids, long names, removal times across applies, and
// the drop.
#include "memory/import/circle_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::import::circle {
namespace {

using orv::testing::exec;
using orv::testing::one;

// Runs the upsert and the drop against a real core database and reads the rows back with SQL. The
// fixture's apply() always writes circle c1 with the same founder, so two calls in one test act as
// two batches for one circle, and q() returns a single value as text. Stored times have a
// resolution of one second, too coarse to tell two applies in a test apart, so tests set times
// back to kOld between applies: a value still equal to kOld was kept, another was rewritten.
constexpr const char* kPrincipal = "principal:circle:c1";
constexpr const char* kOld = "2000-01-01 00:00:00";

class CircleRowsTest : public orv::testing::CoreDbTest {
 protected:
  Status apply(const std::vector<Member>& members, std::string_view name = "Family", std::uint32_t epoch = 1) {
    return upsert_circle_rows(*db_, kPrincipal, name, CircleRows{"c1", "u-founder", epoch, members});
  }
  std::string q(const std::string& sql) { return one(*db_, sql); }
};

TEST_F(CircleRowsTest, ASecondApplyUpdatesInPlaceAndKeepsTheFirstTimes) {
  ASSERT_TRUE(apply({{"u1", "Ada", "", false}, {"u2", "Bob", "admin", false}}));
  exec(*db_, std::string("UPDATE circles SET created_at = '") + kOld + "', updated_at = '" + kOld + "';" +
                 "UPDATE circle_members SET added_at = '" + kOld + "'");
  // Bob was "admin" and now comes with an empty role: the expected "member" shows that the role is
  // overwritten by each apply, not kept from the first.
  ASSERT_TRUE(apply({{"u1", "Ada L.", "", false}, {"u2", "Bob", "", false}}, "Family 2", 4));

  EXPECT_EQ(q("SELECT count(*) FROM circles"), "1");
  EXPECT_EQ(q("SELECT count(*) FROM principals WHERE id = 'principal:circle:c1'"), "1");
  EXPECT_EQ(q("SELECT tenant_id || '|' || display_name || '|' || is_self FROM principals WHERE id = "
              "'principal:circle:c1'"),
            "self|Family 2|0");
  // The times are text, but year-to-second order makes a text comparison agree with time order, so
  // the last column is 1 when updated_at was renewed.
  EXPECT_EQ(q("SELECT name || '|' || founder_user_id || '|' || epoch || '|' || created_at || '|' || "
              "(updated_at > created_at) FROM circles"),
            std::string("Family 2|u-founder|4|") + kOld + "|1");
  // The inner ORDER BY gives group_concat its rows by user_id, so the joined string can be
  // compared as a whole.
  EXPECT_EQ(q("SELECT group_concat(user_id || '=' || display_name || '/' || role || '/' || added_at, ';') FROM "
              "(SELECT * FROM circle_members ORDER BY user_id)"),
            std::string("u1=Ada L./member/") + kOld + ";u2=Bob/member/" + kOld);
}

TEST_F(CircleRowsTest, SkipsMembersWithoutIdAndCutsNamesByCharacters) {
  const std::string long_name = std::string(100, 'a').replace(0, 2, "é");  // 99 characters, 100 bytes
  const std::string hundred = "é" + std::string(99, 'b');                  // 100 characters
  ASSERT_TRUE(apply({{"", "Nobody", "", false}, {"u1", hundred, "", false}, {"u2", long_name, "", false}}));
  EXPECT_EQ(q("SELECT count(*) FROM circle_members"), "2");
  // "é" is one character of two bytes, so 80 characters are "é" and 79 times "b", 81 bytes. A cut
  // by bytes would leave one "b" fewer.
  EXPECT_EQ(q("SELECT display_name FROM circle_members WHERE user_id = 'u1'"), "é" + std::string(79, 'b'));
  // SQLite's length() counts characters for text, so 80 is right although the name has 81 bytes.
  EXPECT_EQ(q("SELECT length(display_name) FROM circle_members WHERE user_id = 'u2'"), "80");
}

TEST_F(CircleRowsTest, ARemovalKeepsItsFirstTimeAndAReturnClearsIt) {
  ASSERT_TRUE(apply({{"u1", "Ada", "", true}}));
  EXPECT_EQ(q("SELECT removed_at IS NOT NULL FROM circle_members"), "1");
  exec(*db_, std::string("UPDATE circle_members SET removed_at = '") + kOld + "'");
  // The second removal offers the current time, but the stored kOld has to win.
  ASSERT_TRUE(apply({{"u1", "Ada", "", true}}));
  EXPECT_EQ(q("SELECT removed_at FROM circle_members"), kOld);
  ASSERT_TRUE(apply({{"u1", "Ada", "", false}}));
  EXPECT_EQ(q("SELECT removed_at IS NULL FROM circle_members"), "1");
}

TEST_F(CircleRowsTest, DropDeletesTheThreeKindsOfRowsAndANoRowsDropSucceeds) {
  ASSERT_TRUE(drop_circle_rows(*db_, "none", "principal:circle:none"));
  ASSERT_TRUE(apply({{"u1", "Ada", "", false}}));
  // A second circle shows that the drop takes the rows of c1 alone. It has no members, so the
  // member count can still be 0 afterwards.
  ASSERT_TRUE(upsert_circle_rows(*db_, "principal:circle:c2", "Work", CircleRows{"c2", "u9", 1, {}}));
  ASSERT_TRUE(drop_circle_rows(*db_, "c1", kPrincipal));
  EXPECT_EQ(q("SELECT count(*) FROM circle_members"), "0");
  EXPECT_EQ(q("SELECT group_concat(id) FROM circles"), "c2");
  EXPECT_EQ(q("SELECT count(*) FROM principals WHERE id LIKE 'principal:circle:%'"), "1");
}

TEST_F(CircleRowsTest, AFailingStatementIsTheError) {
  // The member upsert is the last statement of an apply, so without its table everything before it
  // runs and only that one fails.
  exec(*db_, "DROP TABLE circle_members");
  const Status applied = apply({{"u1", "Ada", "", false}});
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().chain().find("circle_members"), std::string::npos) << applied.error().chain();
  // The statements before the failing one stay.
  EXPECT_EQ(q("SELECT count(*) FROM circles"), "1");
}

}  // namespace
}  // namespace orv::memory::import::circle
