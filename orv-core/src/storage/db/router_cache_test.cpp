// The decision cache's rows on a real core file: a rewrite keeps the hit
// count and renews the stamp, a hit counts, and a read that fails is a miss.
#include "db/router_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

using orv::testing::exec;

class RouterCache : public orv::testing::CoreDbTest {
 protected:
  std::int64_t number(const std::string& sql) {
    return db_->with([&](Connection& c) { return c.query_int(sql).value(); });
  }
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(RouterCache, PutGetHitAndRewrite) {
  EXPECT_EQ(router_cache_get(*db_, "k"), std::nullopt);
  const std::int64_t before = now_ms();
  ASSERT_TRUE(router_cache_put(*db_, "k", "ph", "ch", R"({"action":"chat"})", "anthropic"));
  EXPECT_EQ(router_cache_get(*db_, "k"), (RouterCacheRow{R"({"action":"chat"})", "anthropic"}));
  EXPECT_EQ(number("SELECT hit_count FROM router_cache WHERE cache_key = 'k'"), 0);
  const std::int64_t stamped = number("SELECT created_at FROM router_cache WHERE cache_key = 'k'");
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, now_ms());

  ASSERT_TRUE(router_cache_hit(*db_, "k"));
  ASSERT_TRUE(router_cache_hit(*db_, "k"));
  ASSERT_TRUE(router_cache_hit(*db_, "absent"));  // no row, nothing to count
  EXPECT_EQ(number("SELECT hit_count FROM router_cache WHERE cache_key = 'k'"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM router_cache"), 1);

  exec(*db_, "UPDATE router_cache SET created_at = 1 WHERE cache_key = 'k'");
  ASSERT_TRUE(router_cache_put(*db_, "k", "ph2", "ch2", "{}", "ollama"));
  EXPECT_EQ(router_cache_get(*db_, "k"), (RouterCacheRow{"{}", "ollama"}));
  EXPECT_EQ(number("SELECT hit_count FROM router_cache WHERE cache_key = 'k'"), 2);
  EXPECT_GE(number("SELECT created_at FROM router_cache WHERE cache_key = 'k'"), before);
  EXPECT_EQ(number("SELECT COUNT(*) FROM router_cache WHERE prompt_hash = 'ph2' AND "
                   "context_hash = 'ch2'"),
            1);

  // Another key starts at zero.
  ASSERT_TRUE(router_cache_put(*db_, "k2", "ph", "ch", "{}", "auto"));
  EXPECT_EQ(number("SELECT hit_count FROM router_cache WHERE cache_key = 'k2'"), 0);
}

// A rewrite replaces everything but the count of the hits the entry earned.
TEST_F(RouterCache, ARewriteKeepsTheHitCount) {
  ASSERT_TRUE(router_cache_put(*db_, "key", "p1", "c1", R"({"a":1})", "m1"));
  EXPECT_EQ(number("SELECT hit_count FROM router_cache WHERE cache_key = 'key'"), 0);
  exec(*db_, "UPDATE router_cache SET hit_count = 7, created_at = 5 WHERE cache_key = 'key'");
  ASSERT_TRUE(router_cache_put(*db_, "key", "p2", "c2", R"({"a":2})", "m2"));
  EXPECT_EQ(testing::one(*db_, "SELECT prompt_hash || '|' || context_hash || '|' || decision_json "
                               "|| '|' || model || '|' || hit_count || '|' || (created_at > 5) "
                               "FROM router_cache WHERE cache_key = 'key'"),
            R"(p2|c2|{"a":2}|m2|7|1)");
}

TEST_F(RouterCache, AnUnreadableRowOrTableIsAMiss) {
  // The column is declared TEXT, but a row written by another hand may hold
  // anything; a value the reader refuses must not come back as a decision.
  exec(*db_,
       "INSERT INTO router_cache (cache_key, prompt_hash, context_hash, decision_json, model, "
       "created_at) VALUES ('blob', 'p', 'c', x'00ff', 'm', 1)");
  EXPECT_EQ(router_cache_get(*db_, "blob"), std::nullopt);
  exec(*db_, "DROP TABLE router_cache");
  EXPECT_EQ(router_cache_get(*db_, "k"), std::nullopt);
  EXPECT_FALSE(router_cache_put(*db_, "k", "p", "c", "{}", "m"));
  EXPECT_FALSE(router_cache_hit(*db_, "k"));
}

}  // namespace
}  // namespace orv::db
