// The secret-name rule: the names every caller's tests rely on, in one table.
#include "util/secret_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::util {
namespace {

// Each name is held against both rules at once; wherever by_word is true, anywhere must be too,
// since a matching word is also a substring of the name.
TEST(SecretNames, ByWholeWordsInAnyCase) {
  struct Case {
    const char* name;
    bool by_word;
    bool anywhere;
  } cases[] = {
      {"api_key", true, true},
      {"apiKey", true, true},
      {"APIKey", true, true},
      {"APIKEY", true, true},
      {"apikeys", true, true},
      {"access-token", true, true},
      {"github_token", true, true},
      {"authToken", true, true},
      {"client_secret", true, true},
      {"Password", true, true},
      {"DB_PASSWORD_FILE", true, true},
      {"credentials", true, true},
      {"AUTH", true, true},
      {"AUTH_HEADER", true, true},
      {"authorization", true, true},
      {"OAUTH_URL", true, true},
      {"secret", true, true},
      {"SECRET_SALT", true, true},
      {"apikey_path", true, true},
      {"keyword", false, true},
      {"monkey", false, true},
      {"author", false, true},
      {"tokenizer", false, true},
      {"TOKENIZER", false, true},
      {"SIGNING_KEYFILE", false, true},
      {"keys_", true, true},
      {"keyss", false, true},
      {"tok", false, false},
      {"path", false, false},
      {"region", false, false},
      {"port", false, false},
      {"TOP_K", false, false},
      {"", false, false},
  };
  // "SIGNING_KEYFILE" shows the difference: its words are SIGNING and KEYFILE, neither in the
  // table, yet "key" is found inside the second.
  for (const auto& c : cases) {
    EXPECT_EQ(is_secret_name(c.name), c.by_word) << c.name;
    EXPECT_EQ(mentions_secret_word(c.name), c.anywhere) << c.name;
  }
}

// Tests the cutting alone, with the case of the words preserved; lowering happens later, in
// is_secret_name.
TEST(SecretNames, WordsOfAName) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(name_words("APIKey"), (Words{"API", "Key"}));
  // "T" follows a lower-case letter and "F" follows a digit, so both start a word; "A" follows a
  // capital with nothing after it and stays with "F".
  EXPECT_EQ(name_words("authToken2FA"), (Words{"auth", "Token2", "FA"}));
  // Leading, doubled and trailing separators must not produce empty words.
  EXPECT_EQ(name_words("__a--b_"), (Words{"a", "b"}));
  EXPECT_EQ(name_words(""), Words{});
}

}  // namespace
}  // namespace orv::util
