// The OAuth writes, renewal bookkeeping and pending authorisations of the
// core database, on a real core file brought to the current schema.
//
// The install key is decided once per process, so what seals a secret runs
// in a child process of its own (a death test) that reports what it found
// wrong; everything else runs here and never touches a key.
#include "db/oauth_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/credentials.h"
#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

namespace crypto = credential_crypto;
namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;
using Text = std::optional<std::string>;

// Reading, taking and losing the race for a state are all compared with this exact text, so a
// rewording in the database code has to be made here too.
constexpr std::string_view kNoPending = "no pending OAuth authorization for this state";

// Runs one statement with bound parameters. The assertion sits in a lambda, so a failure leaves
// only the lambda: the test is marked failed but carries on with its next line.
template <class... Args>
void run(Database& db, std::string_view sql, const Args&... args) {
  db.with([&](Connection& c) {
    auto n = c.execute(sql, args...);
    ASSERT_TRUE(n) << n.error().message() << "\n" << sql;
  });
}

// Counts pieces, not bytes: repeat("é", 500) is 500 characters but 1000 bytes, a difference the
// length test below depends on.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Without a value the row has nothing to seal, so tests in the main process leave it out and no
// install key is needed. Pass a value only in the death test's child or against the database
// without a folder.
NewServerCredential token_row(std::int64_t server_id, std::string type,
                              Text value = std::nullopt, Text expires_at = std::nullopt) {
  NewServerCredential c;
  c.server_id = server_id;
  c.credential_type = std::move(type);
  c.source = "oauth";
  c.credential_value = std::move(value);
  c.header_name = "Authorization";
  c.header_format = "Bearer {token}";
  c.expires_at = std::move(expires_at);
  return c;
}

// Every test starts with servers 901 and 902 and no credentials of its own making. Most checks
// read the tables with plain SQL beside the method under test, so a save and a load that were
// wrong in the same way would still show.
class OauthRecords : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns here, before db_ is dereferenced on the next
    // line.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_,
         "INSERT INTO mcp_servers (id, name, command, args) VALUES (901, 'one', 'x', '[]'), "
         "(902, 'two', 'x', '[]')");
  }

  // Adds servers kFirstServer + 1..n, named s1..sn (clear of the ids of
  // the servers a fresh file comes with).
  static constexpr std::int64_t kFirstServer = 1000;
  // Case i of a table-driven test, counted from 0, belongs to server kFirstServer + i + 1. The
  // literal id 1001 in the renewal test relies on this numbering.
  void add_servers(int n) {
    for (int i = 1; i <= n; ++i)
      run(*db_, "INSERT INTO mcp_servers (id, name, command, args) VALUES (?1, ?2, 'x', '[]')",
          kFirstServer + i, "s" + std::to_string(i));
  }

  // Flattens the row of server 901 into one string. In SQLite, joining NULL with || makes the
  // whole result NULL, so nullable columns go through quote(), which gives the word NULL for a
  // null and 'text' in quotes for a string.
  std::string credential_row(std::string_view type) {
    return one(*db_,
               "SELECT id || '|' || quote(credential_value) || '|' || refresh_failures || '|' || "
               "quote(refresh_last_error) || '|' || needs_reauth || '|' || "
               "quote(needs_reauth_reason) || '|' || quote(needs_reauth_at) || '|' || "
               "quote(expires_at) FROM server_credentials WHERE server_id = 901 AND "
               "credential_type = '" +
                   std::string(type) + "'");
  }

  // Ends a death test's child: each thing found wrong on standard error, the
  // folder removed, and status 0 only when nothing was wrong.
  [[noreturn]] void exit_reporting(const Strings& wrong) {
    // Order matters here. _Exit runs no destructors and no fixture teardown and need not flush
    // streams, so the report is flushed, the fixture's hold on the database dropped and the folder
    // deleted by hand, the database before the folder it lives in.
    for (const auto& w : wrong) std::fprintf(stderr, "WRONG: %s\n", w.c_str());
    std::fflush(stderr);
    db_.reset();
    fs::remove_all(dir_.path());
    std::_Exit(wrong.empty() ? 0 : 1);
  }
};

// --- Saves ---

TEST_F(OauthRecords, SavingACredentialReplacesItsRowWithCleanMarksAndLeavesOtherTypes) {
  const auto access = db_->save_server_credential(token_row(901, "oauth_access_token"));
  const auto refresh = db_->save_server_credential(token_row(901, "oauth_refresh_token"));
  ASSERT_TRUE(access && refresh);
  EXPECT_NE(*access, *refresh);
  // Dirties every failure and re-authorisation mark on the access-token row alone, so that the
  // next save has something to clear.
  run(*db_,
      "UPDATE server_credentials SET refresh_failures = 4, refresh_last_error = 'invalid_grant', "
      "needs_reauth = 1, needs_reauth_reason = 'lost', needs_reauth_at = '2026-01-01 00:00:00' "
      "WHERE credential_type = 'oauth_access_token'");
  // Taken after the update, so the later comparison covers the refresh-token row across the second
  // save of the access token.
  const std::string refresh_before = credential_row("oauth_refresh_token");

  const auto again =
      db_->save_server_credential(token_row(901, "oauth_access_token", std::nullopt, "1800000000"));
  ASSERT_TRUE(again) << again.error().message();
  // The replaced row comes back with a new, higher id instead of keeping its old one, so an id
  // held from an earlier save no longer names a row.
  EXPECT_GT(*again, *refresh);
  // In order: id, no value, 0 failures, no last error, 0 for needs_reauth, no reason, no time,
  // then the new expiry. The expiry is in quotes because it is stored as text.
  EXPECT_EQ(credential_row("oauth_access_token"),
            std::to_string(*again) + "|NULL|0|NULL|0|NULL|NULL|'1800000000'");
  EXPECT_EQ(credential_row("oauth_refresh_token"), refresh_before);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM server_credentials"), "2");
  // Read back through the credential reader, nothing to decrypt.
  auto read = db_->load_server_credentials(901);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  for (const ServerCredential& c : *read) {
    EXPECT_EQ(c.credential_value, std::nullopt);
    EXPECT_EQ(c.source, "oauth");
    EXPECT_EQ(c.header_format, "Bearer {token}");
  }
}

TEST_F(OauthRecords, SettingsAndClientsWithoutSecretsKeepOneRowPerServer) {
  // The members are filled by position, so adding or moving one in OAuthConfig shifts these
  // values. The id is left empty because the save assigns it, and the secret is absent so that no
  // key is needed.
  OAuthConfig config{std::nullopt, 901, "https://a/authorize", "https://a/token", "client-1",
                     std::nullopt, std::nullopt, "http://localhost:8080/callback", "read",
                     "Example", "https://mcp.example/"};
  const auto first = db_->save_oauth_config(config);
  ASSERT_TRUE(first) << first.error().message();
  // Fields cleared here must end up NULL in the table. A save that kept old values where the new
  // ones are absent would still show client-1 and read.
  config.client_id.reset();
  config.scope.reset();
  config.token_endpoint = "https://b/token";
  const auto second = db_->save_oauth_config(config);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The resource indicator is never stored; a NULL scope overwrites.
  EXPECT_EQ(db_->get_oauth_config(901).value(),
            (OAuthConfig{*second, 901, "https://a/authorize", "https://b/token", std::nullopt,
                         std::nullopt, std::nullopt, "http://localhost:8080/callback",
                         std::nullopt, "Example", std::nullopt}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM oauth_configs"), "1");

  // Server 902 has no settings: the delete still succeeds, and the row of 901 stays.
  ASSERT_TRUE(db_->delete_oauth_config(902));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM oauth_configs"), "1");
  ASSERT_TRUE(db_->delete_oauth_config(901));
  // Absent settings are a successful result holding nothing, unlike an absent pending
  // authorisation, which is an error.
  EXPECT_EQ(db_->get_oauth_config(901).value(), std::nullopt);

  const auto c1 = db_->save_dynamic_oauth_client(901, "dyn-1", std::nullopt, "https://a/register",
                                                 "1900000000");
  // The second registration takes the place of the first. Its missing expiry overwrites 1900000000
  // with NULL, and the returned id is the one of the surviving row.
  const auto c2 =
      db_->save_dynamic_oauth_client(901, "dyn-2", std::nullopt, "https://a/register", std::nullopt);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(texts(*db_,
                  "SELECT id || '|' || client_id || '|' || quote(client_secret) || '|' || "
                  "registration_endpoint || '|' || quote(expires_at) FROM dynamic_oauth_clients"),
            Strings{std::to_string(*c2) + "|dyn-2|NULL|https://a/register|NULL"});
}

TEST_F(OauthRecords, DeletesTouchOnlyTheirRows) {
  for (std::string type : {"oauth_access_token", "oauth_refresh_token", "api_key"}) {
    ASSERT_TRUE(db_->save_server_credential(token_row(901, type)));
    ASSERT_TRUE(db_->save_server_credential(token_row(902, type)));
  }
  auto listing = [&] {
    return texts(*db_,
                 "SELECT server_id || ':' || credential_type FROM server_credentials ORDER BY 1");
  };
  // Deleting a type that was never saved succeeds and leaves all six rows (three types for each of
  // two servers).
  ASSERT_TRUE(db_->delete_server_credential(901, "bearer_token"));
  EXPECT_EQ(listing().size(), 6u);
  ASSERT_TRUE(db_->delete_server_credential(901, "api_key"));
  // Takes both token rows of 902 but not its api_key. Of six rows, one went with the api_key of
  // 901 and two go here, which leaves the three listed.
  ASSERT_TRUE(db_->delete_oauth_tokens(902));
  EXPECT_EQ(listing(), (Strings{"901:oauth_access_token", "901:oauth_refresh_token", "902:api_key"}));
}

// What a file without a folder does with a secret: it has no install key, so
// the save fails and nothing is written in the clear.
TEST(OauthRecordsWithoutAFile, ASecretIsRefusedAndNothingIsWritten) {
  auto opened = Connection::open(":memory:", kReadWrite | kCreate);
  ASSERT_TRUE(opened);
  Database db(std::move(*opened));
  // An in-memory database starts empty, so the tables are made by hand with the columns the saves
  // need. There are no refresh or re-authorisation columns, so a save has to work without naming
  // them. The UNIQUE keys allow one row per server, or per server and credential type.
  exec(db,
       "CREATE TABLE server_credentials (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id INTEGER "
       "NOT NULL, credential_type TEXT NOT NULL, credential_value TEXT, env_var_name TEXT, "
       "header_name TEXT, header_format TEXT, source TEXT DEFAULT 'database', expires_at TEXT, "
       "updated_at TEXT, UNIQUE(server_id, credential_type));"
       "CREATE TABLE oauth_configs (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id INTEGER NOT "
       "NULL UNIQUE, authorization_endpoint TEXT, token_endpoint TEXT, client_id TEXT, "
       "client_secret TEXT, redirect_uri TEXT, scope TEXT, provider_name TEXT, updated_at TEXT);"
       "CREATE TABLE dynamic_oauth_clients (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id "
       "INTEGER NOT NULL UNIQUE, client_id TEXT NOT NULL, client_secret TEXT, "
       "registration_endpoint TEXT, expires_at TEXT, updated_at TEXT)");

  auto credential = db.save_server_credential(token_row(1, "api_key", "sk-secret"));
  ASSERT_FALSE(credential);
  EXPECT_EQ(credential.error().message(), "no credential key available");
  auto config = db.save_oauth_config(OAuthConfig{std::nullopt, 1, "a", "t", "id", "shh",
                                                 std::nullopt, "r", std::nullopt, std::nullopt,
                                                 std::nullopt});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "no credential key available");
  auto client = db.save_dynamic_oauth_client(1, "dyn", "shh", "https://r", std::nullopt);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "no credential key available");
  // The three counts are added, so a single row left behind by any of the refused saves makes the
  // sum differ from 0.
  EXPECT_EQ(one(db,
                "SELECT (SELECT COUNT(*) FROM server_credentials) + (SELECT COUNT(*) FROM "
                "oauth_configs) + (SELECT COUNT(*) FROM dynamic_oauth_clients)"),
            "0");

  // Without a secret there is nothing to seal.
  EXPECT_TRUE(db.save_server_credential(token_row(1, "api_key")));
  EXPECT_TRUE(db.save_dynamic_oauth_client(1, "dyn", std::nullopt, "https://r", std::nullopt));
  EXPECT_EQ(one(db, "SELECT quote(credential_value) FROM server_credentials"), "NULL");
}

TEST_F(OauthRecords, SecretsAreStoredSealedAndReadBackInTheClear) {
  // The threadsafe style starts the test binary afresh and runs this test again in the child,
  // instead of going on from a fork. The child therefore decides its install key for itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Collects what is wrong as text instead of using assertions, because assertion failures inside
  // the child are not counted by the parent. It returns early when a save fails, since the later
  // steps dereference its result.
  auto check = [&] {
    Strings wrong;
    const project::Root root{dir_.path()};
    // Checks the prefix, that the plaintext appears nowhere in the stored text, and that
    // decrypting under this folder's root gives the plaintext back. The search is skipped for an
    // empty plaintext, because an empty string is found in any text.
    auto is_sealed = [&](const std::string& stored, std::string_view plain, std::string what) {
      if (!stored.starts_with("enc:v2:")) wrong.push_back(what + " not sealed: prefix");
      if (!plain.empty() && stored.find(plain) != std::string::npos)
        wrong.push_back(what + " holds the plaintext");
      auto outcome = crypto::decrypt_credential(root, stored);
      auto* clear = std::get_if<crypto::Decrypted>(&outcome);
      if (!clear || clear->plaintext != plain) wrong.push_back(what + " does not decrypt");
    };

    auto id = db_->save_server_credential(token_row(901, "oauth_access_token", "at-secret-1"));
    if (!id) return Strings{"credential save: " + id.error().message()};
    // No WHERE is needed while this is the only row. The queries after the second save filter on
    // server 902.
    is_sealed(one(*db_, "SELECT credential_value FROM server_credentials"), "at-secret-1",
              "credential");
    if (one(*db_, "SELECT id FROM server_credentials") != std::to_string(*id))
      wrong.push_back("credential id");
    // The loaded credential must also carry no re-authorisation reason, so reading back a sealed
    // value leaves the row's state alone.
    auto read = db_->load_server_credentials(901);
    if (!read || read->size() != 1 || (*read)[0].credential_value != "at-secret-1" ||
        (*read)[0].needs_reauth_reason)
      wrong.push_back("credential not read back in the clear");
    // An empty value is a value: sealed too.
    if (!db_->save_server_credential(token_row(902, "api_key", "")))
      wrong.push_back("empty value save");
    is_sealed(one(*db_, "SELECT credential_value FROM server_credentials WHERE server_id = 902"),
              "", "empty value");
    // The first 7 characters are the enc:v2: prefix. With no plaintext to add to the length, 48
    // pins the size of everything else in the stored form.
    if (one(*db_, "SELECT length(credential_value) FROM server_credentials WHERE server_id = 902") !=
        "48")
      wrong.push_back("empty value is not 7 + 16 + 1 + 24 characters");

    OAuthConfig config{std::nullopt, 901, "https://a", "https://t", "client-1", "client-secret-1",
                       std::nullopt, "http://127.0.0.1:9/cb", "read", std::nullopt, std::nullopt};
    auto config_id = db_->save_oauth_config(config);
    if (!config_id) return Strings{"config save: " + config_id.error().message()};
    is_sealed(one(*db_, "SELECT client_secret FROM oauth_configs"), "client-secret-1", "config");
    auto got = db_->get_oauth_config(901);
    // Two layers are tested before the members are read: the result may be an error, and a good
    // result may hold no settings.
    if (!got || !*got || (*got)->client_secret != "client-secret-1" || (*got)->id != *config_id)
      wrong.push_back("config secret not read back in the clear");

    auto client_id = db_->save_dynamic_oauth_client(901, "dyn", "dyn-secret-1", "https://r",
                                                    "1900000000");
    if (!client_id) return Strings{"client save: " + client_id.error().message()};
    is_sealed(one(*db_, "SELECT client_secret FROM dynamic_oauth_clients"), "dyn-secret-1",
              "client");
    // Only the secret is sealed; the expiry is stored as it was given.
    if (one(*db_, "SELECT id || '|' || expires_at FROM dynamic_oauth_clients") !=
        std::to_string(*client_id) + "|1900000000")
      wrong.push_back("client row");
    // The saves above needed a key, so by now its file must exist under the database's own folder.
    if (!fs::exists(dir_.path() / ".orv" / "credential.key"))
      wrong.push_back("no key file beside the database");
    return wrong;
  };
  // check() is part of the statement under test, so it runs in the child only and the parent never
  // seals anything. The empty pattern accepts any error output; the exit status alone decides, and
  // it is 0 only for an empty list.
  EXPECT_EXIT(exit_reporting(check()), ::testing::ExitedWithCode(0), "");
}

// --- Renewal bookkeeping ---

TEST_F(OauthRecords, TokensDueForRenewalFollowTheWindowAndTheLastLifetime) {
  struct Case {
    Text expires_at;
    std::optional<std::int64_t> lifetime;  // the server's cred_lifetime_s, when it has a row
    bool listed_without_health;
    bool listed_with_health;
  };
  // The listing is called with now 1000 and a window of 600, so the limit is 1600 and is itself
  // excluded: 1599 is due, 1600 is not. A lifetime of 5000 moves the limit to 2000. A token long
  // expired ("1") is still due, while a missing, empty, zero or negative expiry never is, even
  // with the wider window.
  const std::vector<Case> cases{
      {"1599", std::nullopt, true, true},
      {"1600", std::nullopt, false, false},
      {"1999", 5000, false, true},  // 1000 + max(600, 5000 / 5)
      {"2000", 5000, false, false},
      {"1599", 1000, true, true},  // a fifth of 1000 is under the window
      {"1600", 1000, false, false},
      {"1", std::nullopt, true, true},
      {std::nullopt, std::nullopt, false, false},
      {"", std::nullopt, false, false},
      {"0", std::nullopt, false, false},
      {"-5", 5000, false, false},
  };
  add_servers(static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto server = kFirstServer + static_cast<std::int64_t>(i + 1);
    ASSERT_TRUE(db_->save_server_credential(
        token_row(server, "oauth_access_token", std::nullopt, cases[i].expires_at)));
    // A refresh-token row that would be due is never listed.
    ASSERT_TRUE(db_->save_server_credential(
        token_row(server, "oauth_refresh_token", std::nullopt, "1500")));
    // Cases without a lifetime get no health row at all, so the first listing also covers servers
    // unknown to connection_health.
    if (cases[i].lifetime)
      run(*db_,
          "INSERT INTO connection_health (server_id, state, cred_lifetime_s, computed_at) VALUES "
          "(?1, 'alive', ?2, '2026-01-01 00:00:00')",
          server, *cases[i].lifetime);
  }
  // Only the first case gets failure marks, which shows that the listing carries them and does not
  // mix them into other servers' entries.
  run(*db_,
      "UPDATE server_credentials SET refresh_failures = 3, refresh_last_error = 'HTTP 500' WHERE "
      "server_id = 1001 AND credential_type = 'oauth_access_token'");

  auto listed = [&] {
    auto list = db_->list_expiring_oauth_tokens(1000, 600);
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::int64_t> ids;
    // A failed call has already been recorded above; the empty fallback lets the comparison go on
    // without dereferencing an error.
    for (const ExpiringToken& t : list.value_or(std::vector<ExpiringToken>{})) {
      ids.push_back(t.server_id);
      if (t.server_id == 1001)
        EXPECT_EQ(t, (ExpiringToken{1001, "s1", 1599, 3, "HTTP 500"}));
      else
        EXPECT_EQ(t.refresh_last_error, std::nullopt);
    }
    // Sorted because this test makes no demand on the order of the listing; expected() builds its
    // ids in ascending order.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  auto expected = [&](bool with_health) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (with_health ? cases[i].listed_with_health : cases[i].listed_without_health)
        ids.push_back(kFirstServer + static_cast<std::int64_t>(i + 1));
    return ids;
  };
  EXPECT_EQ(listed(), expected(true));
  // Without the health table the listing must still work, using the plain window for all servers.
  // Servers 1001, 1003, 1005 and 1007 are due before the drop; afterwards 1003, with expiry 1999,
  // falls out.
  exec(*db_, "DROP TABLE connection_health");
  EXPECT_EQ(listed(), expected(false));
}

TEST_F(OauthRecords, AccessTokenExpiryReadsTheCastOrFails) {
  struct Case {
    Text expires_at;
    std::optional<std::int64_t> expiry;  // nothing: an error
  };
  // An SQLite cast to integer keeps the leading digits and gives 0 when there are none, so "12abc"
  // reads as 12 and "soon" as 0. Only NULL is an error, so a caller can get 0 for a text that is
  // no time at all.
  const std::vector<Case> cases{
      {"1700000000", 1700000000}, {"", 0}, {"soon", 0}, {"12abc", 12}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_at.value_or("NULL"));
    ASSERT_TRUE(db_->save_server_credential(
        token_row(901, "oauth_access_token", std::nullopt, c.expires_at)));
    auto got = db_->oauth_token_expiry(901);
    if (c.expiry)
      EXPECT_EQ(got.value_or(-1), *c.expiry);
    else
      EXPECT_FALSE(got);
  }
  // Only the access-token row counts.
  ASSERT_TRUE(db_->save_server_credential(
      token_row(902, "oauth_refresh_token", std::nullopt, "1700000000")));
  auto none = db_->oauth_token_expiry(902);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), kNoRowsCode);
}

TEST_F(OauthRecords, RefreshFailuresCountAndKeepTheirTextCutToFiveHundredCharacters) {
  ASSERT_TRUE(db_->save_server_credential(token_row(901, "oauth_access_token")));
  ASSERT_TRUE(db_->save_server_credential(token_row(901, "oauth_refresh_token")));
  struct Case {
    std::string text;
    std::string stored;
  };
  // The limit counts whole characters, not bytes or UTF-16 units. 500 "é" are 1000 bytes and stay
  // uncut, 501 "€" lose one, and 499 letters with two emoji keep exactly one emoji, unbroken.
  const std::vector<Case> cases{
      {repeat("x", 600), repeat("x", 500)},
      {repeat("é", 500), repeat("é", 500)},
      {repeat("€", 501), repeat("€", 500)},
      {repeat("a", 499) + "😀😀", repeat("a", 499) + "😀"},
      {"invalid_grant", "invalid_grant"},
      {"", ""},
  };
  std::int64_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    auto n = db_->record_refresh_failure(901, c.text);
    ASSERT_TRUE(n) << n.error().message();
    // The call returns the count after its own failure, so it rises by one per case whatever the
    // text, including the empty one.
    EXPECT_EQ(*n, ++count);
    EXPECT_EQ(one(*db_,
                  "SELECT refresh_last_error FROM server_credentials WHERE credential_type = "
                  "'oauth_access_token'"),
              c.stored);
  }
  // A skip keeps the count; a reset clears both.
  ASSERT_TRUE(db_->record_refresh_skip(901, "no_refresh_token"));
  // Has no server filter, which is enough while only 901 has credentials. The query made after 902
  // gets its row adds one.
  const std::string row_sql =
      "SELECT refresh_failures || '|' || quote(refresh_last_error) FROM server_credentials WHERE "
      "credential_type = ";
  // After six failures this reads 6|'no_refresh_token': the skip replaces the text but is not
  // counted as a failure.
  EXPECT_EQ(one(*db_, row_sql + "'oauth_access_token'"),
            std::to_string(count) + "|'no_refresh_token'");
  ASSERT_TRUE(db_->reset_refresh_failures(901));
  EXPECT_EQ(one(*db_, row_sql + "'oauth_access_token'"), "0|NULL");
  EXPECT_EQ(one(*db_, row_sql + "'oauth_refresh_token'"), "0|NULL");
  // Counting starts again from 1 after the reset.
  EXPECT_EQ(db_->record_refresh_failure(901, "again").value_or(-1), 1);

  // A server without an access-token row: nothing changes, and no count.
  ASSERT_TRUE(db_->save_server_credential(token_row(902, "oauth_refresh_token")));
  auto none = db_->record_refresh_failure(902, "boom");
  ASSERT_FALSE(none);
  // Recording a failure has a count to return, so a missing row is an error. The skip and the
  // reset return no count and succeed without touching a row.
  EXPECT_EQ(none.error().code(), kNoRowsCode);
  EXPECT_EQ(one(*db_, row_sql + "'oauth_refresh_token' AND server_id = 902"), "0|NULL");
  EXPECT_TRUE(db_->record_refresh_skip(902, "no_oauth_config"));
  EXPECT_TRUE(db_->reset_refresh_failures(902));
}

TEST_F(OauthRecords, ProbeCandidatesAreIdleRemoteServersLongUnprobedAndUnused) {
  struct Case {
    std::string name;
    std::string state;
    std::string connection_type;
    std::string config;  // connection_config
    Text probe_at;       // SQLite datetime modifiers, or NULL
    Text last_ok;
    bool listed;
  };
  // Each unlisted row breaks one condition only, so a failure points at the rule concerned. The
  // pairs of dates bracket the limits: a probe 8 days old qualifies and one 6 days old does not,
  // and likewise a last use of 31 days against 29.
  const std::vector<Case> cases{
      {"fresh", "idle", "http", R"({"url":"https://fresh.example/mcp"})", std::nullopt,
       std::nullopt, true},
      {"verified-long-ago", "idle-verified", "http", "{}", "-8 days", "-31 days", true},
      {"probed-lately", "idle", "http", "{}", "-6 days", std::nullopt, false},
      {"used-lately", "idle", "http", "{}", std::nullopt, "-29 days", false},
      {"alive", "alive", "http", "{}", std::nullopt, std::nullopt, false},
      {"local", "idle", "stdio", "{}", std::nullopt, std::nullopt, false},
  };
  std::int64_t id = 2000;
  for (const Case& c : cases) {
    ++id;
    // Each server gets an address in its command as well, so the cases with an empty configuration
    // show the fallback.
    run(*db_,
        "INSERT INTO mcp_servers (id, name, command, args, connection_type, connection_config) "
        "VALUES (?1, ?2, 'https://cmd.example/' || ?2, '[]', ?3, ?4)",
        id, c.name, c.connection_type, c.config);
    // datetime() gives NULL when a modifier is NULL, so an absent modifier is stored as never
    // probed or never used.
    run(*db_,
        "INSERT INTO connection_health (server_id, state, probe_at, last_ok_call_at, computed_at) "
        "VALUES (?1, ?2, datetime('now', ?3), datetime('now', ?4), '2026-01-01 00:00:00')",
        id, c.state, c.probe_at, c.last_ok);
  }
  // The first address comes from the configuration, which wins over the command; the second comes
  // from the command, because "{}" has no url.
  const std::vector<ProbeCandidate> expected{
      {2001, "fresh", "https://fresh.example/mcp"},
      {2002, "verified-long-ago", "https://cmd.example/verified-long-ago"},
  };
  auto candidates = db_->list_probe_candidates();
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.server_id < b.server_id; });
  EXPECT_EQ(candidates, expected);

  // A probe now takes the server off the list for a week.
  const std::string now = one(*db_, "SELECT datetime('now')");
  ASSERT_TRUE(db_->record_probe_outcome(2001, "ok", now));
  EXPECT_EQ(db_->list_probe_candidates(), std::vector<ProbeCandidate>{expected[1]});
  EXPECT_EQ(one(*db_, "SELECT probe_outcome || '|' || probe_at FROM connection_health WHERE "
                      "server_id = 2001"),
            "ok|" + now);
  // This test gives server 999 no health row; recording an outcome for it still reports success.
  EXPECT_TRUE(db_->record_probe_outcome(999, "ok", "2026-01-01 00:00:00"));

  // Any failure reads as no candidates.
  exec(*db_, "DROP TABLE connection_health");
  // The method returns a plain list with no place for an error, so a caller cannot tell a failed
  // query from having nothing to probe.
  EXPECT_EQ(db_->list_probe_candidates(), std::vector<ProbeCandidate>{});
}

// --- Pending authorisations ---

OAuthPending pending(std::string state, std::int64_t created_at, std::string verifier = "v") {
  // Equal arguments give equal records, so tests compare what they read with a record built again
  // from the same values.
  return OAuthPending{std::move(state), "one", 901, std::move(verifier), "http://127.0.0.1:9/cb",
                      created_at};
}

TEST_F(OauthRecords, ThePendingTableIsMadeOnFirstUseOnly) {
  // Reading before the table exists is an error, and the read must not create the table as a side
  // effect.
  EXPECT_FALSE(db_->get_oauth_pending("s"));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM sqlite_master WHERE tbl_name = 'oauth_pending'"), "0");
  ASSERT_TRUE(db_->ensure_oauth_pending_table());
  ASSERT_TRUE(db_->save_oauth_pending(pending("kept", 5)));
  // A second call must leave the existing table and its row alone; the last check reads that row
  // back.
  ASSERT_TRUE(db_->ensure_oauth_pending_table());
  // Indexes that SQLite makes by itself for keys have no SQL text, so the filter leaves only the
  // objects created by explicit statements.
  EXPECT_EQ(texts(*db_,
                  "SELECT type || ':' || name FROM sqlite_master WHERE tbl_name = 'oauth_pending' "
                  "AND sql IS NOT NULL ORDER BY 1"),
            (Strings{"index:idx_oauth_pending_created", "table:oauth_pending"}));
  EXPECT_EQ(db_->get_oauth_pending("kept").value(), pending("kept", 5));
}

TEST_F(OauthRecords, APendingAuthorisationIsReadReplacedDeletedAndTakenOnce) {
  ASSERT_TRUE(db_->ensure_oauth_pending_table());
  ASSERT_TRUE(db_->save_oauth_pending(pending("st-1", 100, "first")));
  // Saving the same state again replaces both the verifier and the creation time instead of
  // failing on the key.
  ASSERT_TRUE(db_->save_oauth_pending(pending("st-1", 200, "second")));
  ASSERT_TRUE(db_->save_oauth_pending(pending("st-2", 300)));
  EXPECT_EQ(db_->get_oauth_pending("st-1").value(), pending("st-1", 200, "second"));

  // Both the text and the code are checked, since callers may tell a missing state from a database
  // failure by either one.
  auto missing = [](const Result<OAuthPending>& got) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kNoPending);
    EXPECT_EQ(got.error().code(), kNoRowsCode);
  };
  missing(db_->get_oauth_pending("unknown-state-value"));
  missing(db_->take_oauth_pending("unknown-state-value"));

  // Taking returns the whole record and removes it in one call, so the same state can be redeemed
  // only once.
  EXPECT_EQ(db_->take_oauth_pending("st-1").value(), pending("st-1", 200, "second"));
  missing(db_->take_oauth_pending("st-1"));
  missing(db_->get_oauth_pending("st-1"));

  ASSERT_TRUE(db_->delete_oauth_pending("st-2"));
  missing(db_->get_oauth_pending("st-2"));
  // Deleting a state that is already gone succeeds.
  EXPECT_TRUE(db_->delete_oauth_pending("st-2"));
}

TEST_F(OauthRecords, PruningDeletesOnlyRowsCreatedBeforeTheCutoff) {
  ASSERT_TRUE(db_->ensure_oauth_pending_table());
  auto states = [&] { return texts(*db_, "SELECT state FROM oauth_pending ORDER BY created_at"); };
  for (const auto& [state, at] : std::vector<std::pair<std::string, std::int64_t>>{
           {"zero", 0}, {"before", 999}, {"at", 1000}, {"after", 1001}})
    ASSERT_TRUE(db_->save_oauth_pending(pending(state, at)));
  struct Case {
    std::int64_t cutoff;
    Strings left;
  };
  // The cases run in turn on the same rows, so each list is what all cutoffs so far have left. The
  // comparison is strict: cutoff 0 keeps the row created at 0, and 1000 keeps the one created at
  // 1000. The repeated cutoff finds nothing more to delete.
  const std::vector<Case> cases{
      {0, {"zero", "before", "at", "after"}},
      {1000, {"at", "after"}},
      {1000, {"at", "after"}},
      {1002, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutoff);
    ASSERT_TRUE(db_->prune_oauth_pending(c.cutoff));
    EXPECT_EQ(states(), c.left);
  }
}

// Two processes completing one state: each has its own handle on the file,
// and exactly one of them gets the row.
TEST_F(OauthRecords, OfTwoHandlesTakingOneStateExactlyOneGetsTheRow) {
  ASSERT_TRUE(db_->ensure_oauth_pending_table());
  auto other = Database::open_existing((dir_.path() / "orv-core.db").string());
  ASSERT_TRUE(other) << other.error().message();
  // The interleaving differs from run to run, so one round proves little; each round uses a fresh
  // state.
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const std::string state = "race-" + std::to_string(round);
    ASSERT_TRUE(db_->save_oauth_pending(pending(state, round)));
    // Holds both threads until each has arrived, so that the two takes overlap as closely as
    // possible.
    std::latch start(2);
    Result<OAuthPending> got[2];
    std::thread racers[2];
    DatabasePtr handles[2] = {db_, *other};
    for (int i = 0; i < 2; ++i)
      racers[i] = std::thread([&, i] {
        start.arrive_and_wait();
        // Each thread writes only its own slot, and the slots are read only after both joins, so
        // the results need no lock.
        got[i] = handles[i]->take_oauth_pending(state);
      });
    for (auto& t : racers) t.join();
    SCOPED_TRACE(round);
    // Fails both when the two handles get the row and when neither does. The messages are printed
    // because a double failure may come from the database and not from a missing row.
    ASSERT_NE(got[0].has_value(), got[1].has_value())
        << (got[0] ? "" : got[0].error().message()) << " / "
        << (got[1] ? "" : got[1].error().message());
    const Result<OAuthPending>& winner = got[0] ? got[0] : got[1];
    const Result<OAuthPending>& loser = got[0] ? got[1] : got[0];
    EXPECT_EQ(*winner, pending(state, round));
    // The loser must see the ordinary missing-state error, not a complaint about a locked or busy
    // file.
    EXPECT_EQ(loser.error().message(), kNoPending);
  }
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM oauth_pending"), "0");
}

}  // namespace
}  // namespace orv::db
