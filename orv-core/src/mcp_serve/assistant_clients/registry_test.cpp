// The client registry against a real orv-core.db: minting, rotation,
// revocation, the lookup by digest and the strict row reads.
#include "assistant_clients/registry.h"

#include <gtest/gtest.h>

#include <cctype>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::assistant_clients {
namespace {

using orv::testing::exec;
using orv::testing::one;

class Registry : public orv::testing::CoreDbTest {
 protected:
  // Streamed text is evaluated only when the expectation fails, so error() is not called on a
  // success. A failed mint is recorded and gives an empty string, since ASSERT macros cannot be
  // used in a function that returns a value.
  std::string mint(std::string_view id, std::optional<std::int64_t> limit = std::nullopt) {
    auto token = mint_client(*db_, id, "Cursor", "memory", "portable", limit);
    EXPECT_TRUE(token) << token.error().chain();
    return token.value_or("");
  }
};

// Upper-case digits are refused, which pins the form hex_lower writes: 32 bytes as 64 characters.
// The cast is needed because isdigit is undefined for negative char values.
bool lower_hex_64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  return true;
}

TEST(TokenHash, IsSha256OfTheTrimmedToken) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(token_hash("abc"), abc);
  EXPECT_EQ(token_hash(" \tabc\n"), abc);
  EXPECT_EQ(token_hash("\u00a0abc\u2003"), abc);  // Unicode white space too
  // Only surrounding white space is dropped; a space inside the token changes the digest.
  EXPECT_NE(token_hash("ab c"), abc);
}

TEST_F(Registry, MintingAgainRotatesTheTokenAndKeepsTheRow) {
  const std::string first = mint("cursor");
  // Both mints may fall within the same second, so a kept created_at would look like a renewed
  // one. The fixed old time makes the difference visible.
  exec(*db_, "UPDATE mcp_clients SET created_at = '2026-01-01 00:00:00'");
  const std::string second = mint("cursor");
  EXPECT_TRUE(lower_hex_64(first));
  EXPECT_TRUE(lower_hex_64(second));
  EXPECT_NE(first, second);

  const std::string stored = one(*db_, "SELECT token_hash FROM mcp_clients WHERE client_id = 'cursor'");
  EXPECT_EQ(stored, token_hash(second));
  EXPECT_TRUE(lower_hex_64(stored));
  // The table must hold the digest and not the plaintext handed to the client.
  EXPECT_NE(stored, second);
  EXPECT_EQ(one(*db_, "SELECT created_at FROM mcp_clients"), "2026-01-01 00:00:00");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_clients"), "1");

  // The upsert replaced the only digest of this row, so the first token now finds nothing.
  EXPECT_EQ(find_by_token_hash(*db_, token_hash(first)).value(), std::nullopt);
  auto found = find_by_token_hash(*db_, token_hash(second)).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->client_id, "cursor");
  EXPECT_EQ(found->label, "Cursor");
  EXPECT_EQ(found->profile, "memory");
  EXPECT_EQ(found->vault, "portable");
  // Neither minting nor the lookup stamps last_seen_at; that takes touch_last_seen.
  EXPECT_EQ(found->last_seen_at, std::nullopt);
}

TEST_F(Registry, RefusalsComeBeforeAnyWrite) {
  auto blank = mint_client(*db_, " \t ", "x", "memory", "portable", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "client_id is required");
  auto negative = mint_client(*db_, "cursor", "x", "memory", "portable", -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "rate limit must be 0 (unlimited) or a positive calls-per-minute");
  // Both refusals happen before the upsert, so the table is still empty.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_clients"), "0");
}

TEST_F(Registry, StoresTheTrimmedIdAndTheLimitAsGiven) {
  mint("  spaced  ");
  mint("unlimited", 0);
  mint("five", 5);
  // IFNULL keeps an absent limit apart from a stored 0, which mean the default ceiling and no
  // ceiling.
  EXPECT_EQ(orv::testing::texts(*db_, "SELECT client_id || '=' || IFNULL(rate_limit_per_min, 'NULL') "
                                      "FROM mcp_clients ORDER BY client_id"),
            (std::vector<std::string>{"five=5", "spaced=NULL", "unlimited=0"}));
}

TEST_F(Registry, RevocationIsATombstoneThatMintingClears) {
  const std::string token = mint("cursor");
  EXPECT_TRUE(revoke_client(*db_, "cursor").value());
  // The row is already revoked, so the update matches nothing and reports false.
  EXPECT_FALSE(revoke_client(*db_, "cursor").value());
  EXPECT_FALSE(revoke_client(*db_, "Cursor").value());  // ids compare exactly
  EXPECT_FALSE(revoke_client(*db_, "nobody").value());

  // The lookup still finds the revoked row; its caller turns it away.
  auto revoked = find_by_token_hash(*db_, token_hash(token)).value();
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->revoked_at);

  // The upsert sets revoked_at back to NULL, so minting the same id again brings the client back
  // with a new token.
  const std::string again = mint("cursor");
  auto active = find_by_token_hash(*db_, token_hash(again)).value();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->revoked_at, std::nullopt);
}

TEST_F(Registry, ListsNewestFirstAndStampsLastSeen) {
  mint("old");
  mint("new");
  // Two mints in a row can share a created_at, which would leave their order open. Moving "old"
  // back in time settles it.
  exec(*db_, "UPDATE mcp_clients SET created_at = '2026-01-01 00:00:00' WHERE client_id = 'old'");
  ASSERT_TRUE(touch_last_seen(*db_, "new"));
  auto rows = list_clients(*db_).value();
  // This has to be an assertion, because the lines below index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].client_id, "new");
  EXPECT_TRUE(rows[0].last_seen_at);
  EXPECT_EQ(rows[1].client_id, "old");
  EXPECT_EQ(rows[1].last_seen_at, std::nullopt);
}

TEST_F(Registry, ARowOfTheWrongTypeFailsTheWholeList) {
  mint("cursor");
  // SQLite keeps text that does not convert to a number as text, so the strict integer read has
  // something to refuse.
  exec(*db_, "UPDATE mcp_clients SET rate_limit_per_min = 'lots'");
  auto rows = list_clients(*db_);
  ASSERT_FALSE(rows);
  // Index 7 is the position of the limit in the column list that registry.cpp selects; moving that
  // column changes this message.
  EXPECT_EQ(rows.error().message(), "Invalid column type Text at index: 7, name: rate_limit_per_min");
}

}  // namespace
}  // namespace orv::assistant_clients
