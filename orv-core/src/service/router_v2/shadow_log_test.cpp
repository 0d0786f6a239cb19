// The shadow table's rows on a real core file, and the log line.
#include "router_v2/shadow_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::router_v2 {
namespace {

using orv::testing::texts;
using Strings = std::vector<std::string>;

class ShadowLog : public orv::testing::CoreDbTest {
 protected:
  Strings rows() {
    // In SQLite, joining NULL with || makes the whole text NULL, so each nullable column goes
    // through ifnull. typeof shows that the score is stored as a real. The time itself varies, so
    // only its length is checked: "YYYY-MM-DD HH:MM:SS" has 19 characters, which yields 1.
    return texts(*db_,
                 "SELECT query || '|' || v1_kind || '|' || ifnull(v1_choice, 'NULL') || '|' || v2_kind || '|' "
                 "|| ifnull(v2_choice, 'NULL') || '|' || ifnull(typeof(v2_score) || ':' || v2_score, 'NULL') "
                 "|| '|' || agree || '|' || ifnull(elapsed_ms, 'NULL') || '|' || (length(ts) = 19) "
                 "FROM router_v2_shadow ORDER BY id");
  }
};

TEST_F(ShadowLog, RowsAreAppendedWithNullsForMissingChoices) {
  ensure_router_v2_shadow(*db_);
  ensure_router_v2_shadow(*db_);  // a second run keeps the table and its rows
  // 0.8f is widened to double on its way into v2_score, which is why the expected text reads
  // 0.800000011920929 and not 0.8.
  insert_router_v2_shadow(*db_, {"Weather In Paris", "confident", "weather::forecast", "confident",
                                 "weather::forecast", 0.8f, true, 3});
  // Running this between the two inserts shows that a table already holding a row keeps it.
  ensure_router_v2_shadow(*db_);
  insert_router_v2_shadow(*db_, {"hi", "nomatch", std::nullopt, "nomatch", std::nullopt, std::nullopt, true, 0});
  EXPECT_EQ(rows(), (Strings{"Weather In Paris|confident|weather::forecast|confident|weather::forecast|"
                             "real:0.800000011920929|1|3|1",
                             "hi|nomatch|NULL|nomatch|NULL|NULL|1|0|1"}));
}

TEST_F(ShadowLog, FailuresAreDropped) {
  // The replacement table has only a column x, so every column the insert names is missing and the
  // statement must fail.
  orv::testing::exec(*db_, "DROP TABLE IF EXISTS router_v2_shadow; CREATE TABLE router_v2_shadow (x)");
  // The old table stays; the insert fails quietly.
  ensure_router_v2_shadow(*db_);
  insert_router_v2_shadow(*db_, {"q", "nomatch", std::nullopt, "nomatch", std::nullopt, std::nullopt, true, 1});
  // Zero rows shows that the insert really failed, rather than landing in a rebuilt table.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM router_v2_shadow"), "0");
}

TEST_F(ShadowLog, TheMigratedTableIsTheOneTheWriterMakes) {
  // Each text is column position, name, type, not-null flag, default ("-" for none) and
  // primary-key flag, so a change to the table definition must be repeated here.
  const Strings columns{
      "0|id|INTEGER|0|-|1",          "1|ts|TEXT|1|datetime('now')|0", "2|query|TEXT|1|-|0",
      "3|v1_kind|TEXT|1|-|0",        "4|v1_choice|TEXT|0|-|0",        "5|v2_kind|TEXT|1|-|0",
      "6|v2_choice|TEXT|0|-|0",      "7|v2_score|REAL|0|-|0",         "8|agree|INTEGER|1|-|0",
      "9|elapsed_ms|INTEGER|0|-|0",
  };
  const std::string sql = "SELECT " + std::string(orv::testing::kColumnFields) +
                          " FROM pragma_table_info('router_v2_shadow') ORDER BY cid";
  EXPECT_EQ(texts(*db_, sql), columns);

  // A file without it gets the same table from the writer.
  auto bare = orv::testing::open_core(dir_.path() / "bare.db");
  ensure_router_v2_shadow(*bare);
  EXPECT_EQ(texts(*bare, sql), columns);
}

TEST(ShadowLine, ChoicesOrDashes) {
  EXPECT_EQ(shadow_line({"q", "nomatch", std::nullopt, "nomatch", std::nullopt, std::nullopt, true, 0}),
            "[router-v2-shadow] v1=nomatch:- v2=nomatch:- agree=1 (0ms)");
  // The score of 0.5 is set but must not show up in the line.
  EXPECT_EQ(shadow_line({"q", "ambiguous", "a::b", "confident", "c::d", 0.5, false, 12}),
            "[router-v2-shadow] v1=ambiguous:a::b v2=confident:c::d agree=0 (12ms)");
}

}  // namespace
}  // namespace orv::router_v2
