// Credential and OAuth reads on a real core file with a real key file:
// values and client secrets come back in the clear; one that no longer
// decrypts comes back empty with its reason, and its row is marked once.
//
// The install key is decided once per process, so what needs it runs in a
// child process of its own (a death test), which writes the key file, seals
// with it and reads.
#include "db/credentials.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/env.h"

namespace orv::db {
namespace {

namespace crypto = credential_crypto;
namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;
using Text = std::optional<std::string>;

// Runs the credential reads on a real database and checks three things side by side: the records
// returned, the mark columns of the rows, and which rows were updated at all, logged by a trigger
// into a marks table. Values under an account token are made by switching ORV_TOKEN for a moment
// and are tested in this process. Install key cases gather their findings as strings in a child
// process, which passes them on through standard error and its exit status. The reason texts here
// are compared word for word.
constexpr std::string_view kInstallReason =
    "encrypted with this install's credential key, which is missing or has changed "
    "(.orv/credential.key)";
constexpr std::string_view kLegacyReason =
    "encrypted with the orv account token in use when it was saved; that token has since "
    "changed, so this credential must be re-entered";
// Tests seal under one of these two and read with ORV_TOKEN set to kToken, or with it unset. What
// was sealed under kOtherToken is then lost.
constexpr std::string_view kToken = "account-token-of-this-person-0001";
constexpr std::string_view kOtherToken = "account-token-of-an-earlier-login";
// 64 hex digits, so 32 bytes.
constexpr std::string_view kKeyHex =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Like exec, but binds `args` in order to ?1, ?2 and so on. One argument can fill several rows, as
// ?1 does wherever the same sealed value is inserted more than once.
template <class... Args>
void run(Database& db, std::string_view sql, const Args&... args) {
  db.with([&](Connection& c) {
    auto n = c.execute(sql, args...);
    ASSERT_TRUE(n) << n.error().message() << "\n" << sql;
  });
}

// `plaintext` sealed under the account token `token`, as values were saved
// before the install key.
std::string legacy_sealed(std::string_view plaintext, std::string_view token) {
  // The key is derived while ORV_TOKEN holds `token`, and the old state is put back before
  // anything is checked. A variable that was not set is unset again rather than left empty.
  const Text saved = env::get("ORV_TOKEN");
  env::set("ORV_TOKEN", token);
  auto key = crypto::legacy_key();
  if (saved)
    env::set("ORV_TOKEN", *saved);
  else
    env::unset("ORV_TOKEN");
  EXPECT_TRUE(key);
  return key ? crypto::seal(plaintext, crypto::kLegacyPrefix, *key).value_or("") : "";
}

// Gives each test a new database with two servers, 901 and 902, and an environment without account
// tokens. Tests that need a current token set it themselves after sealing, and TearDown puts the
// outer values back.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) saved_.push_back(env::get(name));
    for (const char* name : kVariables) env::unset(name);
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // The servers get fixed ids so that tests can name them in their rows. The trigger fires once
    // per changed row, so an UPDATE that matches nothing leaves no entry in marks.
    exec(*db_,
         "INSERT INTO mcp_servers (id, name, command, args) VALUES (901, 'one', 'x', '[]'), "
         "(902, 'two', 'x', '[]');"
         // Every row a statement changes, so a test sees which rows were marked.
         "CREATE TABLE marks (id INTEGER);"
         "CREATE TRIGGER mark_seen AFTER UPDATE ON server_credentials BEGIN "
         "INSERT INTO marks VALUES (new.id); END");
  }
  void TearDown() override {
    // saved_ was filled in the order of kVariables, so the same index belongs to the same
    // variable.
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i])
        env::set(kVariables[i], *saved_[i]);
      else
        env::unset(kVariables[i]);
    }
  }

  // In the order the updates happened, with an id repeated if its row was changed twice.
  Strings marks() { return texts(*db_, "SELECT id FROM marks ORDER BY rowid"); }
  Strings row_marks() {
    // quote() writes NULL as the word NULL and puts texts in quotes. Without it one NULL column
    // would make the whole line NULL.
    return texts(*db_,
                 "SELECT id || '|' || needs_reauth || '|' || quote(needs_reauth_reason) || "
                 "'|' || quote(needs_reauth_at) FROM server_credentials ORDER BY id");
  }

  // The install key of this folder, from a key file written here.
  crypto::Key write_key_file() {
    // Has to be written before the load, so that the key comes from these known bytes instead of a
    // newly created file.
    dir_.write(".orv/credential.key", std::string(kKeyHex) + "\n");
    auto key = crypto::load_or_create_key(dir_.path());
    EXPECT_TRUE(key);
    return key.value_or(crypto::Key{});
  }

  // Ends a death test's child: each thing found wrong on standard error, the
  // folder removed, and status 0 only when nothing was wrong.
  [[noreturn]] void exit_reporting(const Strings& wrong) {
    for (const auto& w : wrong) std::fprintf(stderr, "WRONG: %s\n", w.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors and no TearDown, so the database is let go and the folder removed
    // by hand, in that order.
    db_.reset();
    fs::remove_all(dir_.path());
    std::_Exit(wrong.empty() ? 0 : 1);
  }

  static constexpr const char* kVariables[] = {"ORV_TOKEN", "QO_TOKEN"};
  std::vector<Text> saved_;
  orv::testing::TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the fixture lets go of the file
  // before its folder.
  DatabasePtr db_;
};

TEST_F(Credentials, DecodingARowWithoutAnInstallKey) {
  // Both are sealed before the current token is set, because legacy_sealed restores whatever was
  // there.
  const std::string lost = legacy_sealed("secret", kOtherToken);
  const std::string kept = legacy_sealed("secret", kToken);
  env::set("ORV_TOKEN", kToken);
  struct Case {
    Text stored;
    Text stored_reason;
    DecodedCredential expected;
  };
  // A stored reason survives only where decryption fails: "stale" vanishes beside a plain value
  // and beside `kept`, while "revoked" replaces the decryption's own message for `lost`. The last
  // value has the install prefix, and with no root there is no key to open it.
  const std::vector<Case> cases{
      {std::nullopt, "revoked", {std::nullopt, std::nullopt}},
      {"enc:v2", std::nullopt, {"enc:v2", std::nullopt}},  // 6 bytes: too short for a prefix
      {"sk-in-the-clear", "stale", {"sk-in-the-clear", std::nullopt}},
      {"", std::nullopt, {"", std::nullopt}},
      {kept, "stale", {"secret", std::nullopt}},
      {lost, std::nullopt, {"", std::string(kLegacyReason)}},
      {lost, "revoked", {"", "revoked"}},
      {"enc:v2:AAAAAAAAAAAAAAAA/AAAA", std::nullopt, {"", std::string(kInstallReason)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("NULL"));
    EXPECT_EQ(decode_credential_row(std::nullopt, c.stored, c.stored_reason), c.expected);
  }
}

TEST_F(Credentials, AValueThatNoLongerDecryptsReadsEmptyAndMarksItsRowOnce) {
  const std::string lost = legacy_sealed("lost", kOtherToken);
  const std::string kept = legacy_sealed("kept", kToken);
  env::set("ORV_TOKEN", kToken);
  // Each row is one case: 1 has no value but an old reason, 2 is lost without a reason, 3 is lost
  // with one, 4 is plain, 5 is marked although its value decrypts again, and 6 is lost but belongs
  // to the other server.
  run(*db_,
      "INSERT INTO server_credentials (id, server_id, credential_type, credential_value, "
      "env_var_name, header_name, header_format, source, expires_at, needs_reauth, "
      "needs_reauth_reason, needs_reauth_at) VALUES "
      "(1, 901, 'api_key', NULL, 'API_KEY', NULL, NULL, 'env', NULL, 0, 'old', NULL),"
      "(2, 901, 'oauth_access_token', ?1, NULL, 'Authorization', 'Bearer {}', 'database', "
      "'2030-01-01T00:00:00Z', 0, NULL, NULL),"
      "(3, 901, 'oauth_refresh_token', ?1, NULL, NULL, NULL, 'database', NULL, 0, 'revoked', NULL),"
      "(4, 901, 'plain', 'in-the-clear', NULL, NULL, NULL, 'cli', NULL, 0, NULL, NULL),"
      "(5, 901, 'restored', ?2, NULL, NULL, NULL, 'database', NULL, 1, 'was lost', "
      "'2026-01-01 00:00:00'),"
      "(6, 902, 'other', ?1, NULL, NULL, NULL, 'database', NULL, 0, NULL, NULL)",
      lost, kept);

  // The five rows of server 901. Rows 1 and 5 carry no reason although their rows hold one, since
  // only a failed decryption reports it.
  const std::vector<ServerCredential> expected{
      {1, 901, "api_key", std::nullopt, "API_KEY", std::nullopt, std::nullopt, "env", std::nullopt,
       std::nullopt},
      {2, 901, "oauth_access_token", "", std::nullopt, "Authorization", "Bearer {}", "database",
       "2030-01-01T00:00:00Z", std::string(kLegacyReason)},
      {3, 901, "oauth_refresh_token", "", std::nullopt, std::nullopt, std::nullopt, "database",
       std::nullopt, "revoked"},
      {4, 901, "plain", "in-the-clear", std::nullopt, std::nullopt, std::nullopt, "cli",
       std::nullopt, std::nullopt},
      {5, 901, "restored", "kept", std::nullopt, std::nullopt, std::nullopt, "database",
       std::nullopt, std::nullopt},
  };
  EXPECT_EQ(db_->load_server_credentials(901).value(), expected);
  // Only the two lost rows of this server were touched. Row 6 is just as lost but was not part of
  // the read.
  EXPECT_EQ(marks(), (Strings{"2", "3"}));
  const Strings after_first = row_marks();
  EXPECT_EQ(after_first[0], "1|0|'old'|NULL");
  // The first 14 characters end just before the time, which differs from run to run. The reason is
  // still the one stored before the mark.
  EXPECT_EQ(after_first[2].substr(0, 14), "3|1|'revoked'|");
  EXPECT_EQ(after_first[3], "4|0|NULL|NULL");
  // A value that decrypts again does not clear its mark; the read leaves the row as it was.
  EXPECT_EQ(after_first[4], "5|1|'was lost'|'2026-01-01 00:00:00'");
  EXPECT_EQ(after_first[5], "6|0|NULL|NULL");
  EXPECT_EQ(one(*db_, "SELECT needs_reauth_reason FROM server_credentials WHERE id = 2"),
            kLegacyReason);
  // GROUP BY 1 folds equal answers together, so a single "1" stands for both rows having been
  // marked within the last minute.
  EXPECT_EQ(one(*db_,
                "SELECT needs_reauth_at BETWEEN datetime('now', '-1 minute') AND "
                "datetime('now') FROM server_credentials WHERE id IN (2, 3) GROUP BY 1"),
            "1");

  // Read again, by name this time: the same records, and no row touched.
  EXPECT_EQ(db_->load_server_credentials_by_name("one").value(), expected);
  // The second read still finds rows 2 and 3 unreadable, but they are marked by now and the update
  // matches neither.
  EXPECT_EQ(marks(), (Strings{"2", "3"}));
  EXPECT_EQ(row_marks(), after_first);

  // An unknown name or id is an empty list, not an error.
  EXPECT_EQ(db_->load_server_credentials_by_name("nobody").value(),
            std::vector<ServerCredential>{});
  EXPECT_EQ(db_->load_server_credentials(999).value(), std::vector<ServerCredential>{});
}

TEST_F(Credentials, ARowThatCannotBeReadFailsTheListAndMarksNothing) {
  // Row 1 alone would be marked. Row 2 has a NULL source, which fails the list after row 1 has
  // been decoded and before marks are written.
  run(*db_,
      "INSERT INTO server_credentials (id, server_id, credential_type, credential_value, source) "
      "VALUES (1, 901, 'lost', ?1, 'database'), (2, 901, 'broken', 'x', NULL)",
      legacy_sealed("lost", kOtherToken));
  // The plus turns each lambda into a plain function pointer, giving both the one type that the
  // braced list needs.
  for (auto read : {+[](Database& db) { return db.load_server_credentials(901); },
                    +[](Database& db) { return db.load_server_credentials_by_name("one"); }}) {
    auto failed = read(*db_);
    ASSERT_FALSE(failed);
    // The same index for both reads, because the two queries list their columns in the same order.
    EXPECT_EQ(failed.error().message(), "Invalid column type Null at index: 7, name: source");
  }
  EXPECT_EQ(marks(), Strings{});
}

TEST_F(Credentials, OAuthSettingsReadWithTheirDefaultsAndASecretInTheClear) {
  // No settings is a success holding nothing.
  EXPECT_EQ(db_->get_oauth_config(901).value(), std::nullopt);

  // Neither row names redirect_uri, so both records below show the default of the table. The first
  // secret is stored plain, the second sealed under a token that is not set here.
  run(*db_,
      "INSERT INTO oauth_configs (id, server_id, authorization_endpoint, token_endpoint, "
      "client_id, client_secret, scope, provider_name) VALUES "
      "(7, 901, 'https://auth.example/authorize', 'https://auth.example/token', 'client-1', "
      "'shh', 'read write', 'Example'),"
      "(8, 902, 'https://a', 'https://t', NULL, ?1, NULL, NULL)",
      legacy_sealed("lost", kOtherToken));
  EXPECT_EQ(db_->get_oauth_config(901).value(),
            (OAuthConfig{7, 901, "https://auth.example/authorize", "https://auth.example/token",
                         "client-1", "shh", std::nullopt, "http://localhost:8080/callback",
                         "read write", "Example", std::nullopt}));
  // The lost secret is absent rather than empty, with its reason in the next field.
  EXPECT_EQ(db_->get_oauth_config(902).value(),
            (OAuthConfig{8, 902, "https://a", "https://t", std::nullopt, std::nullopt,
                         std::string(kLegacyReason), "http://localhost:8080/callback", std::nullopt,
                         std::nullopt, std::nullopt}));

  // One required column at a time is set to NULL and filled again at the end of the round, so that
  // the next round fails on its own column.
  for (std::string_view column : {"authorization_endpoint", "token_endpoint", "redirect_uri"}) {
    SCOPED_TRACE(column);
    exec(*db_, "UPDATE oauth_configs SET " + std::string(column) + " = NULL WHERE id = 7");
    auto failed = db_->get_oauth_config(901);
    ASSERT_FALSE(failed);
    // Compares the 28 characters before the index, which differs by column: 2, 3 and 6.
    EXPECT_EQ(failed.error().message().substr(0, 28), "Invalid column type Null at ");
    EXPECT_NE(failed.error().message().find(column), std::string::npos);
    exec(*db_, "UPDATE oauth_configs SET " + std::string(column) + " = 'x' WHERE id = 7");
  }
}

TEST_F(Credentials, InstallKeyValuesDecryptWhileTheKeyFileIsThere) {
  // In this style the child starts the test program afresh and runs this test from the beginning,
  // so it has its own fixture and has not settled on an install key yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Called only inside EXPECT_EXIT, hence only in the child. It collects problems instead of using
  // assertions, because the parent sees nothing of the child but its output and exit status.
  auto check = [&] {
    Strings wrong;
    const crypto::Key key = write_key_file();
    const std::string value = crypto::seal("sk-live", crypto::kInstallPrefix, key).value_or("");
    const std::string secret =
        crypto::seal("client-secret", crypto::kInstallPrefix, key).value_or("");
    // Both rows hold the same sealed value; the second was marked earlier, as if its key had been
    // away for a time.
    run(*db_,
        "INSERT INTO server_credentials (id, server_id, credential_type, credential_value, "
        "needs_reauth, needs_reauth_reason, needs_reauth_at) VALUES "
        "(1, 901, 'api_key', ?1, 0, NULL, NULL), (2, 901, 'restored', ?1, 1, 'was lost', "
        "'2026-01-01 00:00:00')",
        value);
    run(*db_,
        "INSERT INTO oauth_configs (server_id, authorization_endpoint, token_endpoint, "
        "client_secret) VALUES (901, 'https://a', 'https://t', ?1)",
        secret);
    auto read = db_->load_server_credentials(901);
    if (!read) wrong.push_back(read.error().message());
    // A failed read is already noted above and gives an empty list here, so the child goes on to
    // its other checks.
    for (const auto& c : read.value_or(std::vector<ServerCredential>{})) {
      if (c.credential_value != "sk-live") wrong.push_back("value of " + c.credential_type);
      if (c.needs_reauth_reason) wrong.push_back("reason on " + c.credential_type);
    }
    if (marks() != Strings{}) wrong.push_back("a readable row was marked");
    // Row 2 keeps its old mark even though its value came back.
    if (row_marks() != Strings{"1|0|NULL|NULL", "2|1|'was lost'|'2026-01-01 00:00:00'"})
      wrong.push_back("marks changed");
    auto config = db_->get_oauth_config(901);
    if (!config || !*config || (*config)->client_secret != "client-secret" ||
        (*config)->client_secret_reason)
      wrong.push_back("the client secret did not come back in the clear");
    return wrong;
  };
  // The empty pattern matches whatever the child prints, so the exit status alone decides.
  EXPECT_EXIT(exit_reporting(check()), ::testing::ExitedWithCode(0), "");
}

TEST_F(Credentials, InstallKeyValuesReadEmptyWithTheirReasonOnceTheKeyFileIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [&] {
    Strings wrong;
    const crypto::Key key = write_key_file();
    run(*db_,
        "INSERT INTO server_credentials (id, server_id, credential_type, credential_value) "
        "VALUES (1, 901, 'api_key', ?1)",
        crypto::seal("sk-live", crypto::kInstallPrefix, key).value_or(""));
    run(*db_,
        "INSERT INTO oauth_configs (server_id, authorization_endpoint, token_endpoint, "
        "client_secret) VALUES (901, 'https://a', 'https://t', ?1)",
        crypto::seal("client-secret", crypto::kInstallPrefix, key).value_or(""));
    // Removed only after both values are sealed and stored, so the reads below meet sealed values
    // without their key file.
    fs::remove(crypto::key_file_path(dir_.path()));

    // The insert gives no source, so "database" is the default of the column.
    const std::vector<ServerCredential> expected{{1, 901, "api_key", "", std::nullopt, std::nullopt,
                                                  std::nullopt, "database", std::nullopt,
                                                  std::string(kInstallReason)}};
    auto first = db_->load_server_credentials(901);
    if (!first || *first != expected) wrong.push_back("first read");
    // Kept so that the second read can be compared with it, time of the mark included.
    const Strings after_first = row_marks();
    if (one(*db_, "SELECT needs_reauth || '|' || needs_reauth_reason FROM server_credentials") !=
        "1|" + std::string(kInstallReason))
      wrong.push_back("row not marked");
    if (one(*db_,
            "SELECT needs_reauth_at BETWEEN datetime('now', '-1 minute') AND "
            "datetime('now') FROM server_credentials") != "1")
      wrong.push_back("mark time is not now");

    // Goes through the other query to show that a mark set by one read also holds for the other.
    auto second = db_->load_server_credentials_by_name("one");
    if (!second || *second != expected) wrong.push_back("second read");
    if (row_marks() != after_first) wrong.push_back("second read changed the mark");
    // A single entry after two reads, so the second update matched no row.
    if (marks() != Strings{"1"}) wrong.push_back("marked more than once");

    auto config = db_->get_oauth_config(901);
    // Here absence is the right result: a secret that is present, even as an empty text, counts as
    // wrong.
    if (!config || !*config || (*config)->client_secret ||
        (*config)->client_secret_reason != kInstallReason)
      wrong.push_back("the client secret was not absent with its reason");
    return wrong;
  };
  EXPECT_EXIT(exit_reporting(check()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv::db
