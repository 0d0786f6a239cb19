// Who a presented bearer token belongs to, against a real orv-core.db.
#include "assistant_clients/client_ctx.h"

#include <gtest/gtest.h>

#include "assistant_clients/registry.h"
#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::assistant_clients {
namespace {

using orv::testing::exec;
using orv::testing::one;

// The launch identity is fixed here, so a test varies only the presented token. A result with
// profile "full" and vault "work" can have come only from the owner branch, because the clients
// minted below use other values.
class ClientCtxResolve : public orv::testing::CoreDbTest {
 protected:
  std::optional<ClientCtx> resolve(std::string_view token) {
    return ClientCtx::resolve(*db_, token, "owner-secret", "full", "work");
  }
};

TEST(BearerToken, OnlyTheExactSchemeWithVisibleAscii) {
  // Each pair is the header value and the token expected from it. Only one space belongs to the
  // scheme, so "Bearer  abc" keeps its second space, while a tab inside the token passes and the
  // byte 0x7f empties the whole result.
  const std::pair<const char*, const char*> cases[] = {
      {"Bearer abc", "abc"},
      {"Bearer  abc", " abc"},  // trimmed later
      {"Bearer ", ""},
      {"Bearer", ""},
      {"", ""},
      {"bearer abc", ""},
      {"BEARER abc", ""},
      {"Bearer\tabc", ""},
      {"Basic abc", ""},
      {"Bearer ab\tc", "ab\tc"},
      {"Bearer ab\x7f", ""},
      {"Bearer \xc3\xa9t\xc3\xa9", ""},
  };
  for (const auto& [value, token] : cases) EXPECT_EQ(bearer_token(value), token) << value;
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
}

TEST_F(ClientCtxResolve, OwnerTokenGivesTheLaunchProfileAndVault) {
  // Padding around the presented text is trimmed before the comparison, so both forms name the
  // owner.
  for (const char* presented : {"owner-secret", "  owner-secret\t"}) {
    auto ctx = resolve(presented);
    ASSERT_TRUE(ctx) << presented;
    EXPECT_EQ(*ctx, (ClientCtx{0, "owner", "console token", "full", "work", true}));
  }
  // A text one character shorter or longer, or of another case, is refused just like a blank one.
  for (const char* presented : {"", "   ", "owner-secre", "owner-secretx", "OWNER-SECRET"})
    EXPECT_FALSE(resolve(presented)) << presented;
  // A blank owner token admits nobody.
  EXPECT_FALSE(ClientCtx::resolve(*db_, "  ", "", "full", "work"));
}

TEST_F(ClientCtxResolve, RegisteredClientIsStampedAndRevocationTakesEffect) {
  auto token = mint_client(*db_, "cursor", "Cursor", "dev", "team", 7);
  ASSERT_TRUE(token) << token.error().chain();
  EXPECT_EQ(one(*db_, "SELECT ifnull(last_seen_at, 'NULL') FROM mcp_clients"), "NULL");

  auto ctx = resolve(*token);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(*ctx, (ClientCtx{7, "cursor", "Cursor", "dev", "team", false}));
  EXPECT_EQ(one(*db_,
                "SELECT abs(strftime('%s', last_seen_at) - strftime('%s', 'now')) <= 5 "
                "FROM mcp_clients"),
            "1");

  // A NULL limit has to arrive as nullopt and not as 0, because 0 means no ceiling.
  exec(*db_, "UPDATE mcp_clients SET rate_limit_per_min = NULL, profile = 'memory+remember'");
  ctx = resolve(*token);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->rate_limit_per_min, std::nullopt);
  EXPECT_EQ(ctx->profile, "memory+remember");  // as stored; the transport parses it

  ASSERT_TRUE(revoke_client(*db_, "cursor").value());
  // The row and its digest still exist after revocation; the set revoked_at alone turns the token
  // away. The owner token does not depend on that row.
  EXPECT_FALSE(resolve(*token));
  EXPECT_TRUE(resolve("owner-secret"));
}

TEST_F(ClientCtxResolve, DatabaseErrorStillLetsTheOwnerIn) {
  // Without the table the client lookup fails, which must count as no match and fall through to
  // the owner comparison.
  exec(*db_, "DROP TABLE mcp_clients");
  EXPECT_FALSE(resolve("some-client-token"));
  auto ctx = resolve("owner-secret");
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->is_owner);
}

}  // namespace
}  // namespace orv::assistant_clients
