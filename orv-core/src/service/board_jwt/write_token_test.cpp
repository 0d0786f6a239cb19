// The write token: its exact bytes, the signing key's row in a real core
// database (created sealed, kept, read in its older forms) and the checks a
// token must pass.
#include "board_jwt/write_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::board::jwt {
namespace {

using testing::CoreDbTest;

// Pins the token format against fixed strings and drives minting through a real `board_config`
// row. The WriteTokenKey tests put or inspect the row with plain SQL, mint through the database,
// then verify the token with the key bytes the row should yield. The signing, lifetime,
// verification and base64 tests need no database: they use counting keys and fixed times, so their
// expected results do not depend on the clock.
std::vector<std::uint8_t> counting_key(std::size_t size) {
  std::vector<std::uint8_t> key(size);
  // The counter is a byte too, so a 32-byte key is 00, 01, ... 1f, the bytes behind the "AAEC..."
  // key texts in the tests below.
  std::iota(key.begin(), key.end(), std::uint8_t{0});
  return key;
}

// Empty parts are kept: "a.b." gives three parts with an empty last one, and a text without a dot
// gives itself as the single part.
std::vector<std::string> parts_of(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(token.substr(start, dot - start));
  parts.push_back(token.substr(start));
  return parts;
}

// A part that cannot be decoded becomes a visible marker, so the caller's text comparison fails
// readably and nothing empty is dereferenced.
std::string decoded_text(const std::string& part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return "<not base64url>";
  return std::string(bytes->begin(), bytes->end());
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Compared in its encoded form, so a change in the header's member order or spacing shows as well
// as a change of algorithm.
constexpr char kHeaderPart[] = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// Reaches the key's row by plain SQL, beside read_key, so a test can see whether the stored text
// is sealed and can plant values store_key would not write.
class WriteTokenKey : public CoreDbTest {
 protected:
  // COALESCE replaces only NULL, so a missing row reads "<no row>" while a row with an empty value
  // reads "".
  std::string stored() {
    return testing::one(*db_,
                        "SELECT COALESCE((SELECT value FROM board_config WHERE key = "
                        "'write_token_key_b64'), '<no row>')");
  }
  // Stores the value exactly as given, unsealed, and replaces an earlier row. The text goes
  // straight into the SQL literal, so it must not contain a single quote.
  void put(const std::string& value) {
    testing::exec(*db_,
                  "INSERT OR REPLACE INTO board_config (key, value) VALUES "
                  "('write_token_key_b64', '" +
                      value + "')");
  }
  // Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a
  // failure it therefore goes on, and the fallbacks keep it from dereferencing a missing key.
  std::vector<std::uint8_t> key_now() {
    auto text = read_key(*db_);
    EXPECT_TRUE(text && *text) << (text ? "no key" : text.error().chain());
    auto bytes = decode_key_text(text && *text ? **text : "");
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t>{};
  }
};

TEST_F(WriteTokenKey, FirstMintStoresOneSealedKeyThatLaterMintsReuse) {
  ASSERT_EQ(stored(), "<no row>");
  auto first = mint_write_token(*db_, "t_1", "r_1", "principal:assistant", 1200);
  ASSERT_TRUE(first) << first.error().chain();
  const std::string row = stored();
  EXPECT_TRUE(row.starts_with("enc:v2:")) << row;

  auto text = read_key(*db_);
  ASSERT_TRUE(text && *text);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters once padding is left
  // out.
  EXPECT_EQ((*text)->size(), 43u);
  EXPECT_EQ((*text)->find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(decode_key_text(**text)->size(), 32u);

  auto second = mint_write_token(*db_, "t_2", "r_2", "principal:p", 1200);
  ASSERT_TRUE(second) << second.error().chain();
  // The row is the same byte for byte after the second mint, so the first token still verifies
  // under the stored key.
  EXPECT_EQ(stored(), row);
  const auto key = key_now();
  // Taken once after both mints; the 1200 s lifetime leaves ample room before either token
  // expires.
  const auto now = unix_now();
  for (const std::string& token : {*first, *second}) {
    const auto parts = parts_of(token);
    ASSERT_EQ(parts.size(), 3u) << token;
    EXPECT_EQ(parts[0], kHeaderPart);
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos) << token;
    EXPECT_TRUE(verify_write_token(key, token, now)) << token;
  }
}

TEST_F(WriteTokenKey, ClaimsAreCompactInTheirOrderWithTheLifetime) {
  // The mint reads the clock itself, so iat can only be bracketed between this reading and a later
  // one.
  const auto before = unix_now();
  auto token = mint_write_token(*db_, "t_0123abcd", "r_89ef4567", "principal:assistant", 1200);
  ASSERT_TRUE(token) << token.error().chain();
  // `before` may lie a second ahead of iat if the clock ticks in between; the token must pass all
  // the same.
  auto claims = verify_write_token(key_now(), *token, before);
  ASSERT_TRUE(claims) << claims.error().chain();
  EXPECT_EQ(claims->exp - claims->iat, 1200);
  EXPECT_GE(claims->iat, before);
  EXPECT_LE(claims->iat, unix_now());
  // Compares the raw payload text, which the parsed claims cannot do for member order and spacing.
  // The two times are taken from the verified claims because they differ on each run.
  EXPECT_EQ(
      decoded_text(parts_of(*token)[1]),
      R"({"task_id":"t_0123abcd","run_id":"r_89ef4567","principal_id":"principal:assistant","exp":)" +
          std::to_string(claims->exp) + R"(,"iat":)" + std::to_string(claims->iat) + "}");
}

// A value stored before keys were sealed, or in another form.
TEST_F(WriteTokenKey, StoredValueForms) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::uint8_t> key;  // the bytes tokens are signed with
  };
  // HMAC-SHA256 works on 64-byte blocks and hashes a longer key first, so 100 bytes take that
  // path.
  const std::vector<std::uint8_t> long_key(100, 0xaa);
  const Case cases[] = {
      {"url-safe without padding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", counting_key(32)},
      {"standard with padding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", counting_key(32)},
      {"16 bytes", "AAECAwQFBgcICQoLDA0ODw", counting_key(16)},
      {"100 bytes, longer than the HMAC block", base64url_encode(long_key), long_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.value);
    auto token = mint_write_token(*db_, "t_1", "r_1", "principal:assistant", 1200);
    ASSERT_TRUE(token) << token.error().chain();
    // Verified with the expected bytes from the table, not with what read_key returns, so a wrong
    // decoding in the mint cannot hide itself.
    EXPECT_TRUE(verify_write_token(c.key, *token, unix_now()));
    // Sealed at this use; it still reads as the same key text.
    EXPECT_TRUE(stored().starts_with("enc:v2:")) << stored();
    auto text = read_key(*db_);
    ASSERT_TRUE(text && *text);
    // Sealing keeps the text as it was written, the trailing "=" of the padded form included; it
    // is not rewritten to the unpadded form.
    EXPECT_EQ(**text, c.value);
  }
}

TEST_F(WriteTokenKey, UnusableValuesFailAndStayAsTheyAre) {
  struct Case {
    const char* value;
    const char* error;
  };
  // The first value fails as base64; the second has the sealed prefix, so it must fail at opening
  // and not be tried as a plain key.
  const Case cases[] = {
      {"not base64!", "decode existing write_token_key_b64"},
      {"enc:v2:AAAAAAAAAAAAAAAA/AAAA", "open sealed write_token_key_b64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    put(c.value);
    auto token = mint_write_token(*db_, "t_1", "r_1", "principal:assistant", 1200);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.error);
    // A failed mint must not put a new key in place of the unusable one.
    EXPECT_EQ(stored(), c.value);
  }
}

TEST_F(WriteTokenKey, EmptyValueIsNoKeyAndIsReplaced) {
  put("");
  auto none = read_key(*db_);
  // Two layers: the read itself succeeds, and the optional inside it is empty.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(mint_write_token(*db_, "t_1", "r_1", "principal:assistant", 1200));
  EXPECT_TRUE(stored().starts_with("enc:v2:"));
  EXPECT_EQ(decode_key_text(**read_key(*db_))->size(), 32u);
}

TEST_F(WriteTokenKey, StoreKeyInsertsOnlyWhenAbsent) {
  ASSERT_TRUE(store_key(*db_, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"));
  // Reports success although the first key stays, which is why a caller has to read the key back.
  ASSERT_TRUE(store_key(*db_, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo"));
  EXPECT_EQ(**read_key(*db_), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(testing::one(*db_,
                         "SELECT updated_at IS NOT NULL FROM board_config WHERE key = "
                         "'write_token_key_b64'"),
            "1");
}

TEST(WriteTokenSigning, KnownAnswers) {
  // The aggregate order puts exp before iat: 1700001200 is 1700000000 + 1200.
  const WriteTokenClaims claims{"t_0123abcd", "r_89ef4567", "principal:assistant", 1700001200,
                                1700000000};
  EXPECT_EQ(
      sign_write_token(counting_key(32), claims),
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
      "eyJ0YXNrX2lkIjoidF8wMTIzYWJjZCIsInJ1bl9pZCI6InJfODllZjQ1NjciLCJwcmluY2lwYWxfaWQiOiJwcmluY2l"
      "wYWw6YXNzaXN0YW50IiwiZXhwIjoxNzAwMDAxMjAwLCJpYXQiOjE3MDAwMDAwMDB9."
      "3tLGxKqHn8u_tXuuPbIfxTn5UT6u8W7QzhebERIRjpM");
  const std::vector<std::uint8_t> long_key(100, 0xaa);
  // Only the signature part depends on the key, so the other two parts need no second check.
  EXPECT_EQ(parts_of(sign_write_token(long_key, claims))[2],
            "Or97Uswb9ZAnLQ4cdbspoouyBLuC84nVHjFjfk9-Tic");
}

TEST(WriteTokenLifetime, RuntimeLimitPlus300AtLeast1200) {
  struct Case {
    std::optional<std::int64_t> max_runtime;
    std::uint64_t lifetime;
  };
  // With no limit the default gives 1800 + 300 = 2100. 900 + 300 meets the floor of 1200 exactly
  // and 901 is the first value above it. -5 must end at the floor and not wrap to a huge unsigned
  // number.
  const Case cases[] = {{std::nullopt, 2100}, {0, 1200},    {60, 1200}, {900, 1200},
                        {901, 1201},          {3600, 3900}, {-5, 1200}};
  for (const Case& c : cases)
    EXPECT_EQ(write_token_lifetime(c.max_runtime), c.lifetime) << c.max_runtime.value_or(-1);
  // 600 + 300 = 900, so the floor applies to the default as well.
  EXPECT_EQ(write_token_lifetime(std::nullopt, 600), 1200u);
}

TEST(WriteTokenVerify, AcceptsOnlyAnIntactUnexpiredHs256Token) {
  const auto key = counting_key(32);
  const WriteTokenClaims claims{"t_1", "r_1", "principal:assistant", 1700001200, 1700000000};
  const std::string good = sign_write_token(key, claims);
  const auto parts = parts_of(good);
  const std::string none_header = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0";
  // Differs from the good token in the task alone and is signed with the same key; its payload is
  // valid, but only with its own signature.
  const std::string other_task =
      sign_write_token(key, {"t_2", "r_1", "principal:assistant", 1700001200, 1700000000});

  // One second before exp is the last accepted time; the first case below shows exp itself
  // refused.
  auto ok = verify_write_token(key, good, 1700001199);
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(*ok, claims);

  struct Case {
    const char* name;
    std::string token;
    std::int64_t now;
    const char* error;
  };
  // The error texts fix the order of checks too: a wrong algorithm is named even when the
  // signature could not match. The two cases with faulty claims run at time 0, so expiry cannot be
  // what refuses them.
  const Case cases[] = {
      {"at exp", good, 1700001200, "write token has expired"},
      {"alg none, no signature", none_header + "." + parts[1] + ".", 1700000000,
       "write token algorithm is not HS256"},
      {"alg none, the real signature", none_header + "." + parts[1] + "." + parts[2], 1700000000,
       "write token algorithm is not HS256"},
      {"HS512, signed with the key",
       "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9."
       "eyJ0YXNrX2lkIjoidCIsInJ1bl9pZCI6InIiLCJwcmluY2lwYWxfaWQiOi"
       "JwIiwiZXhwIjoxNzAwMDAxMjAwLCJpYXQiOjF9.nOCME4nuvqqkvuouDwzWqqNCSuXzH9PUC5ArgaUXQ4g",
       1700000000, "write token algorithm is not HS256"},
      {"payload of another token", parts[0] + "." + parts_of(other_task)[1] + "." + parts[2],
       1700000000, "write token signature does not verify"},
      {"signature cut short", good.substr(0, good.size() - 2), 1700000000,
       "write token signature does not verify"},
      {"signature of another key", sign_write_token(counting_key(31), claims), 1700000000,
       "write token signature does not verify"},
      {"padded signature", good + "=", 1700000000, "write token signature does not verify"},
      {"two parts", parts[0] + "." + parts[1], 1700000000, "write token is malformed"},
      {"four parts", good + ".x", 1700000000, "write token is malformed"},
      {"empty", "", 1700000000, "write token is malformed"},
      {"header not base64url", "e+J." + parts[1] + "." + parts[2], 1700000000,
       "write token is malformed"},
      {"no exp",
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
       "eyJ0YXNrX2lkIjoidCIsInJ1bl9pZCI6InIiLCJwcmluY2lwYWxfaWQiOi"
       "JwIiwiaWF0IjoxfQ.nJ7NpPRslAtwLpYBOrl1RBEQMyWdvBRY1hXsyIJSQ9A",
       0, "write token claims are incomplete"},
      {"exp as text",
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
       "eyJ0YXNrX2lkIjoidCIsInJ1bl9pZCI6InIiLCJwcmluY2lwYWxfaWQiOi"
       "JwIiwiZXhwIjoiMTcwMDAwMTIwMCIsImlhdCI6MX0.DtSlFujzYz9HLUizjHHCaIz9p2jN9uYVRm3gnWMWkDc",
       0, "write token claims are incomplete"},
  };
  for (const Case& c : cases) {
    auto r = verify_write_token(key, c.token, c.now);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(Base64Url, RoundTripsAndRefusesOtherSpellings) {
  // Lengths 0 to 5 meet each remainder modulo 3 twice, so endings of two, three and four
  // characters and the empty input are all covered.
  for (std::size_t n = 0; n <= 5; ++n) {
    const auto bytes = counting_key(n);
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(base64url_decode(text), bytes) << text;
  }
  // fb ff splits into 62, 63 and, with two zero bits added, 60: "-", "_" and "8". It needs both
  // characters in which the URL-safe alphabet differs from the standard one.
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
  // "-_8=" and "+/8" are other spellings of the bytes above. "A" holds 6 bits, too few for a byte.
  // In "AR", R is 17 (010001), and its low four bits would have to be zero.
  for (const char* bad : {"-_8=", "+/8", "A", "AB=C", "AB!", "AR"})  // "AR": stray bits
    EXPECT_FALSE(base64url_decode(bad)) << bad;
}

}  // namespace
}  // namespace orv::board::jwt
