// The gateway open context over real read-only opens.
#include "brief_cmd/gateway_open.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::brief_cmd {
namespace {

namespace fs = std::filesystem;

TEST(GatewayOpenContext, NamesTheWholePathOverTheDatabaseError) {
  orv::testing::TempDir dir;
  const fs::path path = dir.path() / "console dir" / "gateway.db";
  const auto raw = sqlite::Connection::open_read_only(path.string());
  ASSERT_FALSE(raw);
  const Error cause = raw.error();

  const auto opened = gateway_open_context(sqlite::Connection::open_read_only(path.string()), path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "open gateway.db read-only at " + path.string());
  ASSERT_FALSE(opened.error().causes().empty());
  EXPECT_EQ(opened.error().causes().front(), cause.message());
  EXPECT_EQ(opened.error().code(), cause.code());
  EXPECT_FALSE(fs::exists(path));
}

TEST(GatewayOpenContext, PassesAnOpenConnectionAndReplacesUndecodableBytes) {
  orv::testing::TempDir dir;
  const fs::path db = dir.path() / "gateway.db";
  {
    auto rw = sqlite::Connection::open(db.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(rw) << rw.error().chain();
    ASSERT_TRUE(rw->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (7);"));
  }
  auto opened = gateway_open_context(sqlite::Connection::open_read_only(db.string()), db);
  ASSERT_TRUE(opened) << opened.error().chain();
  auto st = opened->prepare("SELECT x FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->column_int(0), 7);

  const fs::path odd = dir.path() / "caf\xe9" / "gateway.db";
  const auto failed = gateway_open_context(sqlite::Connection::open_read_only(odd.string()), odd);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "open gateway.db read-only at " +
                                          (dir.path() / "caf\xef\xbf\xbd" / "gateway.db").string());
}

}  // namespace
}  // namespace orv::brief_cmd
