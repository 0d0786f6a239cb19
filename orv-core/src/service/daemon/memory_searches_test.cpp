// The "search" command's body on a real memory.db.
#include "daemon/memory_searches.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "memory/search_result.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::daemon {
namespace {

using orv::testing::exec;

// The body on a real memory.db, with no runtime: the searches answer from
// the keyword leg.
class SearchTaskOnMemoryDb : public orv::testing::TeaMemoryDbTest {};

TEST_F(SearchTaskOnMemoryDb, SearchTaskKeepsThePrincipalsHits) {
  SearchRequest request;
  request.query = "tea";
  request.top_k = 10;
  request.fast = true;
  request.db = db_;
  auto all = search_task(request);
  ASSERT_TRUE(all) << all.error().chain();
  EXPECT_EQ(all->size(), 3u);

  request.principal = "principal:person:ada";
  auto ada = search_task(request);
  ASSERT_TRUE(ada) << ada.error().chain();
  ASSERT_FALSE(ada->empty());
  for (const auto& h : *ada) {
    EXPECT_TRUE(h.chunk_id.starts_with("a:")) << h.chunk_id;
    EXPECT_EQ(h.principal_id, "principal:person:ada");
  }
}

}  // namespace
}  // namespace orv::daemon
