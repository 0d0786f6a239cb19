// The vault list of a real memory.db.
#include "memory/vaults.h"

#include <gtest/gtest.h>

#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::vaults {
namespace {

class Vaults : public orv::testing::MemoryDbTest {};

TEST_F(Vaults, ListsByNameWithRulesAsStored) {
  EXPECT_TRUE(list_vaults(*db_).value().empty());
  orv::testing::exec(*db_,
                     "INSERT INTO memory_vaults (name, rules_json) VALUES ('work', '{\"tags\":[\"w\"]}'), "
                     "('portable', 'not json'), ('Team', '{}')");
  const auto vaults = list_vaults(*db_).value();
  ASSERT_EQ(vaults.size(), 3u);
  EXPECT_EQ(vaults[0].name, "Team");
  EXPECT_EQ(vaults[1].name, "portable");
  EXPECT_EQ(vaults[1].rules_json, "not json");
  EXPECT_EQ(vaults[2].name, "work");
  EXPECT_TRUE(vaults[2].created_at);
}

}  // namespace
}  // namespace orv::memory::vaults
