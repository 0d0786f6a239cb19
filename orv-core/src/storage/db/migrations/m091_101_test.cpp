// Migrations 91 to 101 on real files: stored secrets moved onto the install
// key, marked when they no longer decrypt, sealed when they were in the
// clear; the retired server removed with everything that names it; the later
// tables and columns added once and left alone on a second run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "db/migrations/migrations.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/env.h"

namespace orv::db {
namespace {

namespace crypto = credential_crypto;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Body = orv::testing::MigrationBody;
using orv::testing::apply;
using orv::testing::exec;
using orv::testing::migrate_until;
using orv::testing::one;
using orv::testing::open_core;
using orv::testing::row_counts;
using orv::testing::schema;
using orv::testing::squeeze;
using orv::testing::texts;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// In the runner's order.
constexpr Body kMine[] = {run_migration_091, run_migration_092, run_migration_093,
                          run_migration_094, run_migration_095, run_migration_096,
                          run_migration_097, run_migration_098, run_migration_099,
                          run_migration_100, run_migration_101};

// Tests that want the old values to be readable put this token in ORV_TOKEN before running
// migration 91. Values sealed under kOtherToken then stand for the ones that no longer decrypt.
constexpr std::string_view kToken = "account-token-of-this-person-0001";
constexpr std::string_view kOtherToken = "account-token-of-an-earlier-login";

// Binds `args` to ?1, ?2 and so on, which the tests use for sealed values computed at run time.
// The ASSERT returns from the lambda alone, so a failed statement marks the test as failed but the
// caller carries on.
template <class... Args>
void run(Database& db, std::string_view sql, const Args&... args) {
  db.with([&](Connection& c) {
    auto n = c.execute(sql, args...);
    ASSERT_TRUE(n) << n.error().message() << "\n" << sql;
  });
}

// The lines of standard error that migration 91 wrote for the person.
Strings notices(const std::string& err) {
  Strings out;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // A last line without a line end still counts: `end` becomes the size, `start` then moves one
    // past it, and the loop stops.
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    // Other output on standard error is dropped here, so tests can compare the exact list of
    // notices even when something else was printed during the run.
    if (line.starts_with("[credential_crypto] Migration 091: ")) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Seals `plaintext` the old way, under the key derived while ORV_TOKEN holds `token`. The variable
// is swapped just for the derivation and put back at once, so a test can build values for two
// different tokens and still choose separately which token, if any, the migration sees.
std::string legacy_sealed(std::string_view plaintext, std::string_view token) {
  const std::optional<std::string> saved = env::get("ORV_TOKEN");
  env::set("ORV_TOKEN", token);
  auto key = crypto::legacy_key();
  // Restored before the key is checked, so a failed derivation does not leave the wrong token
  // behind. A variable that was unset is unset again rather than set to an empty string.
  if (saved) env::set("ORV_TOKEN", *saved);
  else env::unset("ORV_TOKEN");
  EXPECT_TRUE(key);
  // With no key, or when sealing fails, the result is an empty string, so the caller's INSERT
  // still runs. A missing key has already failed the test through the EXPECT above.
  return key ? crypto::seal(plaintext, crypto::kLegacyPrefix, *key).value_or("") : "";
}

// Gives each test its own folder and an environment without a token or DEBUG, then puts the
// environment back. Tests build a database up to 90, insert rows, set a token if they need one,
// run the migration bodies directly and read the rows back.
class Migrations91To101Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values are saved in the order of kVariables, because TearDown pairs the two lists by index.
    // An unset variable is saved as an empty optional, which is not the same as a variable set to
    // "".
    for (const char* name : kVariables) saved_.push_back(env::get(name));
    for (const char* name : kVariables) env::unset(name);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) env::set(kVariables[i], *saved_[i]);
      else env::unset(kVariables[i]);
    }
  }

  // The base schema and the runner up to 90 (as far as this build's runner
  // goes).
  DatabasePtr built_to_90(std::string_view name = "orv-core.db") {
    // The default name suits tests with one database. A test that needs several passes its own
    // names, and those files then share one folder and so one key path.
    auto db = open_core(dir_.path() / name);
    migrate_until(*db, 90);
    return db;
  }

  // Servers 901 and 902 (ids and names no migration ships).
  void two_servers(Database& db) {
    exec(db,
         "INSERT INTO mcp_servers (id, name, command, args) VALUES (901, 'test-one', 'x', '[]'), "
         "(902, 'test-two', 'x', '[]')");
  }

  // Applies one body and returns everything it wrote to standard error. The capture ends before
  // the status is checked, and the check is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::string applied_with_stderr(Database& db, Body body) {
    ::testing::internal::CaptureStderr();
    Status st = apply(db, body);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(st) << st.error().message();
    return err;
  }

  // The project root of the files under test: the folder beside which the
  // migration keeps the install key.
  project::Root root() const { return project::Root{dir_.path()}; }

  // Reads a stored value back through the normal decryption path. A value that opens under the old
  // key comes back as "<legacy>" instead of its text, so a test that gets "secret-one" has shown
  // both that the text survived and that it now sits on the install key.
  std::string plaintext_of(std::string_view stored) const {
    auto outcome = crypto::decrypt_credential(root(), stored);
    if (auto* d = std::get_if<crypto::Decrypted>(&outcome)) return d->legacy ? "<legacy>" : d->plaintext;
    return "<not decrypted>";
  }

  // Ends a death test's child: each thing found wrong on standard error,
  // the folder removed, and status 0 only when nothing was wrong.
  [[noreturn]] void exit_reporting(const Strings& wrong) const {
    for (const auto& w : wrong) std::fprintf(stderr, "WRONG: %s\n", w.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors, so dir_ would not clean up after itself in the child. The folder
    // has to be removed here, before the exit.
    fs::remove_all(dir_.path());
    std::_Exit(wrong.empty() ? 0 : 1);
  }

  // The first two can hold the account token, so one left over from the developer's shell would
  // change which values are readable. DEBUG makes migrations print their own lines, which would
  // break the tests that expect empty standard error.
  static constexpr const char* kVariables[] = {"ORV_TOKEN", "QO_TOKEN", "DEBUG"};
  std::vector<std::optional<std::string>> saved_;
  orv::testing::TempDir dir_;
};

// Five sealed values go in. Three use kToken (secret-one, cs-one, dcs-one) and must be moved; two
// use kOtherToken and must stay as they are. Of those two, secret-two gets the needs_reauth mark,
// while cs-two is reported in a notice of its own.
TEST_F(Migrations91To101Test, LegacyValuesMoveOntoTheLocalKeyAndUnreadableOnesAreMarked) {
  auto db = built_to_90();
  two_servers(*db);
  const std::string readable = legacy_sealed("secret-one", kToken);
  const std::string lost = legacy_sealed("secret-two", kOtherToken);
  run(*db,
      "INSERT INTO server_credentials (id, server_id, credential_type, credential_value) VALUES "
      "(1, 901, 'api_key', ?1), (2, 902, 'api_key', ?2)",
      readable, lost);
  const std::string lost_secret = legacy_sealed("cs-two", kOtherToken);
  run(*db, "INSERT INTO oauth_configs (id, server_id, client_secret) VALUES (1, 901, ?1), (2, 902, ?2)",
      legacy_sealed("cs-one", kToken), lost_secret);
  run(*db,
      "INSERT INTO dynamic_oauth_clients (id, server_id, client_id, client_secret) VALUES "
      "(1, 901, 'cid', ?1)",
      legacy_sealed("dcs-one", kToken));
  env::set("ORV_TOKEN", kToken);

  std::string err = applied_with_stderr(*db, run_migration_091);
  // The first notice counts across tables: 3 moved are one credential, one oauth_configs secret
  // and one dynamic_oauth_clients secret. The "1 could not be decrypted" in it is secret-two
  // alone, because the lost client secret cs-two is counted in the second notice.
  EXPECT_EQ(notices(err),
            (Strings{"[credential_crypto] Migration 091: rewrapped 3 credential(s) onto the local "
                     "key; 1 could not be decrypted and are marked needs_reauth.",
                     "[credential_crypto] Migration 091: 1 OAuth client secret(s) could not be "
                     "decrypted and are left as they are; enter them again for those servers."}));
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM schema_version WHERE version = 91"), "1");

  const std::string moved = one(*db, "SELECT credential_value FROM server_credentials WHERE id = 1");
  EXPECT_THAT(moved, StartsWith("enc:v2:"));
  EXPECT_EQ(plaintext_of(moved), "secret-one");
  // ifnull is needed because joining NULL with || makes the whole result NULL in SQLite. A moved
  // row must carry no mark, no reason and no time.
  EXPECT_EQ(one(*db,
                "SELECT needs_reauth || '|' || ifnull(needs_reauth_reason, 'NULL') || '|' || "
                "ifnull(needs_reauth_at, 'NULL') FROM server_credentials WHERE id = 1"),
            "0|NULL|NULL");
  // The unreadable value is kept exactly as stored; only the mark columns of its row change.
  EXPECT_EQ(one(*db, "SELECT credential_value FROM server_credentials WHERE id = 2"), lost);
  EXPECT_EQ(one(*db,
                "SELECT needs_reauth || '|' || needs_reauth_reason || '|' || "
                "(needs_reauth_at IS NOT NULL) FROM server_credentials WHERE id = 2"),
            "1|" + std::string(crypto::kLegacyKeyReason) + "|1");
  EXPECT_EQ(plaintext_of(one(*db, "SELECT client_secret FROM oauth_configs WHERE id = 1")),
            "cs-one");
  EXPECT_EQ(plaintext_of(one(*db, "SELECT client_secret FROM dynamic_oauth_clients WHERE id = 1")),
            "dcs-one");
  EXPECT_EQ(one(*db, "SELECT client_secret FROM oauth_configs WHERE id = 2"), lost_secret);

  // Run again: nothing left to move; the marked row keeps its first time.
  exec(*db, "UPDATE server_credentials SET needs_reauth_at = '2001-02-03 04:05:06' WHERE id = 2");
  const Strings before = texts(*db,
                               "SELECT id || '|' || credential_value FROM server_credentials "
                               "UNION ALL SELECT 'o' || id || '|' || client_secret FROM "
                               "oauth_configs ORDER BY 1");
  err = applied_with_stderr(*db, run_migration_091);
  // Both notices come back on a second run, since the two lost values are still there. Only the
  // moved count differs, falling from 3 to 0.
  EXPECT_EQ(notices(err).size(), 2u);
  EXPECT_THAT(err, HasSubstr("rewrapped 0 credential(s) onto the local key; 1 could not"));
  EXPECT_EQ(texts(*db,
                  "SELECT id || '|' || credential_value FROM server_credentials UNION ALL SELECT "
                  "'o' || id || '|' || client_secret FROM oauth_configs ORDER BY 1"),
            before);
  // The time was set far in the past by hand, so a fresh stamp from the second run could not be
  // mistaken for it.
  EXPECT_EQ(one(*db, "SELECT needs_reauth_at FROM server_credentials WHERE id = 2"),
            "2001-02-03 04:05:06");
}

// Covers each kind of stored value when no token is set. Four are sealed: 'plain-key',
// 'ENC:V1:not-ours', 'cs-plain' and 'dcs-plain'. Three legacy ones are left for lack of a token.
// NULL, the empty string, the value already sealed and the bytes that are not text are neither
// changed nor counted.
TEST_F(Migrations91To101Test, WithoutATokenLegacyValuesStayAndClearOnesAreSealed) {
  auto db = built_to_90();
  // Loaded first because encrypt_credential needs the key for row 7, and the migration needs it to
  // seal the clear values. Without one this test would turn into the case where nothing is sealed.
  ASSERT_TRUE(crypto::install_key(root()));
  two_servers(*db);
  const std::string already = *crypto::encrypt_credential(root(), "sealed-before");
  Strings legacy;
  for (int i = 0; i < 3; ++i) legacy.push_back(legacy_sealed("old-" + std::to_string(i), kToken));
  // ?1 to ?3 are the legacy values and ?4 is the one already on the install key. Row 8 looks like
  // a sealed value but has its prefix in upper case; the prefix match is case-sensitive, so the
  // row must be treated as clear text and sealed whole.
  run(*db,
      "INSERT INTO server_credentials (id, server_id, credential_type, credential_value, "
      "env_var_name) VALUES (1, 901, 'a', ?1, NULL), (2, 901, 'b', ?2, NULL), (3, 901, 'c', ?3, NULL), "
      "(4, 901, 'api_key', 'plain-key', NULL), (5, 902, 'env', NULL, 'SOME_VAR'), "
      "(6, 902, 'empty', '', NULL), (7, 902, 'sealed', ?4, NULL), (8, 902, 'upper', 'ENC:V1:not-ours', "
      "NULL)",
      legacy[0], legacy[1], legacy[2], already);
  // The cast gives the column type TEXT while its bytes, FF 00 FE, are not valid UTF-8. A check on
  // the column type alone would therefore take it for a secret to seal.
  exec(*db, "INSERT INTO oauth_configs (id, server_id, client_secret) VALUES (1, 901, 'cs-plain'), "
            "(2, 902, CAST(x'ff00fe' AS TEXT))");
  exec(*db,
       "INSERT INTO dynamic_oauth_clients (id, server_id, client_id, client_secret) VALUES "
       "(1, 901, 'cid', 'dcs-plain'), (2, 902, 'cid2', NULL)");

  std::string err = applied_with_stderr(*db, run_migration_091);
  EXPECT_EQ(notices(err),
            (Strings{"[credential_crypto] Migration 091: encrypted 4 secret(s) that were stored in "
                     "the clear.",
                     "[credential_crypto] Migration 091: 3 credential(s) still use the old "
                     "account-token key, and no token is set in this process \u2014 leaving them "
                     "alone. They stay readable while ORV_TOKEN (or QO_TOKEN) holds that token; "
                     "nothing converts them later, so enter them again to move them onto the "
                     "local key."}));
  // Nothing converts these values later, so the notice must not suggest that another attempt will.
  EXPECT_THAT(err, Not(HasSubstr("retry")));

  EXPECT_EQ(texts(*db, "SELECT credential_value FROM server_credentials WHERE id <= 3 ORDER BY id"),
            legacy);
  EXPECT_EQ(texts(*db, "SELECT ifnull(credential_value, 'NULL') FROM server_credentials WHERE id "
                       "IN (5, 6, 7) ORDER BY id"),
            (Strings{"NULL", "", already}));
  EXPECT_EQ(plaintext_of(one(*db, "SELECT credential_value FROM server_credentials WHERE id = 4")),
            "plain-key");
  EXPECT_EQ(plaintext_of(one(*db, "SELECT credential_value FROM server_credentials WHERE id = 8")),
            "ENC:V1:not-ours");
  EXPECT_EQ(plaintext_of(one(*db, "SELECT client_secret FROM oauth_configs WHERE id = 1")),
            "cs-plain");
  EXPECT_EQ(plaintext_of(one(*db, "SELECT client_secret FROM dynamic_oauth_clients WHERE id = 1")),
            "dcs-plain");
  EXPECT_EQ(one(*db, "SELECT ifnull(client_secret, 'NULL') FROM dynamic_oauth_clients WHERE id = 2"),
            "NULL");
  // Not text: left as it is rather than sealed into something unreadable.
  EXPECT_EQ(one(*db, "SELECT hex(client_secret) FROM oauth_configs WHERE id = 2"), "FF00FE");
  // Without a token the migration cannot tell a lost legacy value from a readable one, so it marks
  // none of them.
  EXPECT_EQ(one(*db, "SELECT SUM(needs_reauth) FROM server_credentials"), "0");
}

// Three databases in one folder: no token, a token set, and a file that already has the first of
// the three mark columns. With no secret in any of them, the migration must finish the same schema
// without a word and without creating a key.
TEST_F(Migrations91To101Test, NothingToSealPrintsNothingAndAddsTheMarkColumnsOnce) {
  struct Case {
    const char* name;
    bool token;
    bool mark_column_already;
  };
  for (const Case& c : {Case{"a.db", false, false}, Case{"b.db", true, false},
                        Case{"c.db", false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.token) env::set("ORV_TOKEN", kToken);
    else env::unset("ORV_TOKEN");
    auto db = built_to_90(c.name);
    if (c.mark_column_already)
      exec(*db, "ALTER TABLE server_credentials ADD COLUMN needs_reauth INTEGER NOT NULL DEFAULT 0");
    two_servers(*db);
    // The credential names an environment variable and has no stored value, so there is nothing in
    // it to seal or move.
    exec(*db,
         "INSERT INTO server_credentials (server_id, credential_type, env_var_name) VALUES "
         "(901, 'api_key', 'VAR')");

    EXPECT_EQ(applied_with_stderr(*db, run_migration_091), "");
    // Each column is flattened to "name type notnull default", with "-" for no default. "notnull"
    // is quoted because NOTNULL is an operator in SQLite. In c.db this shows that the two missing
    // columns were added beside the one already there.
    EXPECT_EQ(texts(*db,
                    "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                    "ifnull(dflt_value, '-') FROM pragma_table_info('server_credentials') WHERE "
                    "name LIKE 'needs_reauth%' ORDER BY name"),
              (Strings{"needs_reauth INTEGER 1 0", "needs_reauth_at TEXT 0 -",
                       "needs_reauth_reason TEXT 0 -"}));
    // The index is partial: it holds just the rows whose mark is 1, so a query must filter on
    // needs_reauth = 1 to use it.
    EXPECT_EQ(squeeze(one(*db,
                          "SELECT sql FROM sqlite_master WHERE name = "
                          "'idx_server_credentials_needs_reauth'")),
              "CREATE INDEX idx_server_credentials_needs_reauth ON server_credentials "
              "(needs_reauth) WHERE needs_reauth = 1");
    const Strings first = schema(*db);
    EXPECT_EQ(applied_with_stderr(*db, run_migration_091), "");
    EXPECT_EQ(schema(*db), first);
  }
  // Nothing was sealed, so no key file was made for this folder.
  EXPECT_FALSE(fs::exists(crypto::key_file_path(dir_.path())));
}

// A file without a folder has nowhere beside it for a key, whatever key the
// process may hold: nothing is sealed, lost legacy values are still marked,
// and the notice says why the rest stays in the clear.
TEST_F(Migrations91To101Test, AFileWithoutAFolderSealsNothing) {
  // An in-memory database has no path, so the migration cannot place .orv/credential.key beside
  // it.
  auto db = open_core(":memory:");
  migrate_until(*db, 90);
  two_servers(*db);
  const std::string readable = legacy_sealed("kept", kToken);
  const std::string lost = legacy_sealed("lost", kOtherToken);
  run(*db,
      "INSERT INTO server_credentials (id, server_id, credential_type, credential_value) VALUES "
      "(1, 901, 'a', ?1), (2, 901, 'b', ?2), (3, 902, 'c', 'in-the-clear')",
      readable, lost);
  env::set("ORV_TOKEN", kToken);
  const Strings said = notices(applied_with_stderr(*db, run_migration_091));
  // The lost value can be recognised without an install key, because that takes the token alone,
  // so it is marked. The readable one stays on the old key: there is no new key to move it to.
  EXPECT_EQ(texts(*db, "SELECT credential_value || '|' || needs_reauth FROM server_credentials "
                       "ORDER BY id"),
            (Strings{readable + "|0", lost + "|1", "in-the-clear|0"}));
  EXPECT_EQ(said,
            (Strings{"[credential_crypto] Migration 091: rewrapped 0 credential(s) onto the local "
                     "key; 1 could not be decrypted and are marked needs_reauth.",
                     "[credential_crypto] Migration 091: 1 secret(s) are still unsealed, stored in "
                     "the clear, because there is no credential key: the database has no folder "
                     "to keep .orv/credential.key in. They are sealed on the first run that has "
                     "one."}));
  // Migration 91 does not record itself while a secret remains in the clear. That keeps it due, so
  // a later run that has a key can seal the rest.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM schema_version WHERE version = 91"), "0");
}

// The install key is decided once per process; these run the migration in a
// child process of their own, so it is the migration that loads the key.
TEST_F(Migrations91To101Test, TheKeyFileItCreatesLiesBesideTheCoreFileOwnerOnly) {
  // The threadsafe style starts the test program afresh for the child instead of merely forking
  // it. A forked child would inherit the install key that earlier tests had already loaded, and
  // the migration would not create one here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child alone. Problems are gathered as strings because a failed EXPECT there would
  // not reach the parent, which sees the exit status and standard error.
  auto check = [&] {
    Strings wrong;
    auto db = built_to_90();
    two_servers(*db);
    run(*db,
        "INSERT INTO server_credentials (id, server_id, credential_type, credential_value) VALUES "
        "(1, 901, 'api_key', ?1)",
        legacy_sealed("moved", kToken));
    env::set("ORV_TOKEN", kToken);
    if (auto st = apply(*db, run_migration_091); !st) wrong.push_back(st.error().message());
    struct stat st {};
    // Just the permission bits are compared, and they must be exactly read and write for the
    // owner. The report prints them in decimal, so a file with mode 0644 would show as 420.
    if (::stat(crypto::key_file_path(dir_.path()).c_str(), &st) != 0)
      wrong.push_back("no key file beside the core file");
    else if ((st.st_mode & 0777) != 0600)
      wrong.push_back("key file mode " + std::to_string(st.st_mode & 0777));
    if (plaintext_of(one(*db, "SELECT credential_value FROM server_credentials")) != "moved")
      wrong.push_back("the credential was not moved onto the new key");
    return wrong;
  };
  // The pattern also fixes the order: the key is generated before the values are rewrapped.
  // (.|\n)* spans the lines between the two messages, and exit status 0 means that check() found
  // nothing wrong.
  EXPECT_EXIT(exit_reporting(check()), ::testing::ExitedWithCode(0),
              "Generated a new credential key at .*/\\.orv/credential\\.key(.|\n)*rewrapped 1 "
              "credential\\(s\\) onto the local key; 0 could not");
}

// The key file exists but holds no usable key. The migration must neither replace it nor seal
// anything, as a new key written over it could cut off values sealed with the old one. It still
// succeeds, marks the lost value and explains itself on standard error.
TEST_F(Migrations91To101Test, WithoutAnInstallKeyNothingIsRewrittenButLostValuesAreMarked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [&] {
    Strings wrong;
    auto db = built_to_90();
    dir_.write(".orv/credential.key", "damaged\n");
    two_servers(*db);
    const std::string readable = legacy_sealed("kept", kToken);
    const std::string lost = legacy_sealed("lost", kOtherToken);
    run(*db,
        "INSERT INTO server_credentials (id, server_id, credential_type, credential_value) VALUES "
        "(1, 901, 'a', ?1), (2, 901, 'b', ?2), (3, 902, 'c', 'in-the-clear')",
        readable, lost);
    // Set after both values are sealed, so that 'kept' is readable to the migration and 'lost' is
    // not. Without a token neither could be judged, and no row would be marked.
    env::set("ORV_TOKEN", kToken);
    if (auto st = apply(*db, run_migration_091); !st) wrong.push_back(st.error().message());
    if (texts(*db, "SELECT credential_value || '|' || needs_reauth FROM server_credentials ORDER "
                   "BY id") != Strings{readable + "|0", lost + "|1", "in-the-clear|0"})
      wrong.push_back("rows changed other than the mark");
    // The value left on the old key must still decrypt through the normal path, even though the
    // install key is unusable.
    if (crypto::legacy_key() && plaintext_of(readable) != "<legacy>")
      wrong.push_back("the legacy value no longer reads");
    if (orv::testing::read_file(crypto::key_file_path(dir_.path())) != "damaged\n")
      wrong.push_back("the damaged key file was changed");
    // A value is still in the clear, so 91 must come back on the next open.
    if (one(*db, "SELECT COUNT(*) FROM schema_version WHERE version = 91") != "0")
      wrong.push_back("migration 91 recorded itself with a secret left in the clear");
    return wrong;
  };
  EXPECT_EXIT(exit_reporting(check()), ::testing::ExitedWithCode(0),
              "ERROR: .*credential\\.key exists but holds no 64-char hex key(.|\n)*rewrapped 0 "
              "credential\\(s\\) onto the local key; 1 could not be decrypted and are marked "
              "needs_reauth\\.(.|\n)*1 secret\\(s\\) are still unsealed, stored in the clear, "
              "because there is no credential key: .*credential\\.key holds no 64-char hex "
              "key\\.");
}

// Gives the retired server and an ordinary one the same rows everywhere, so that a delete reaching
// too far shows up as well as one that leaves something behind. The rows are filled in by looking
// up both ids by name, because a 'dalle' row already in the file would make the insert of 905 do
// nothing.
TEST_F(Migrations91To101Test, Migration92RemovesTheRetiredServerAndOnlyIt) {
  auto db = built_to_90();
  // The file may already register it; either way it gains one row of each.
  exec(*db, R"sql(
    INSERT OR IGNORE INTO mcp_servers (id, name, command, args) VALUES (905, 'dalle', 'x', '[]');
    INSERT INTO mcp_servers (id, name, command, args) VALUES (906, 'keep', 'x', '[]');
    CREATE TEMP TABLE pair AS SELECT id, name FROM mcp_servers WHERE name IN ('dalle', 'keep');
    INSERT INTO tools (server_id, name) SELECT id, 'test-tool' FROM pair;
    INSERT INTO prompts (server_id, name) SELECT id, 'test-prompt' FROM pair;
    INSERT INTO resources (server_id, uri) SELECT id, 'test://u' FROM pair;
    INSERT INTO server_credentials (server_id, credential_type) SELECT id, 'test-type' FROM pair;
    INSERT OR REPLACE INTO oauth_configs (server_id) SELECT id FROM pair;
    INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding)
      SELECT name, 't', 's', 'x', x'00' FROM pair;
    INSERT OR REPLACE INTO intent_mappings (keyword, server_name)
      VALUES ('test draw', 'dalle'), ('test keep', 'keep');
    DROP TABLE pair;
  )sql");
  const Strings kByServer = {"tools", "prompts", "resources", "server_credentials",
                             "oauth_configs"};

  // The second pass runs on a file where the server is already gone. It must succeed, delete
  // nothing more and leave a single version row.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(apply(*db, run_migration_092));
    EXPECT_EQ(texts(*db, "SELECT id FROM mcp_servers WHERE name IN ('dalle', 'keep')"),
              Strings{"906"});
    for (const std::string& table : kByServer) {
      // Looks for rows whose server no longer exists instead of for one id, so it holds whichever
      // id 'dalle' had in this file.
      EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM " + table +
                             " WHERE server_id NOT IN (SELECT id FROM mcp_servers)"),
                "0")
          << table;
      EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM " + table + " WHERE server_id = 906"), "1")
          << table;
    }
    EXPECT_EQ(texts(*db, "SELECT server_name FROM intent_embeddings WHERE server_name IN "
                         "('dalle', 'keep')"),
              Strings{"keep"});
    EXPECT_EQ(texts(*db, "SELECT keyword FROM intent_mappings WHERE server_name IN ('dalle', "
                         "'keep')"),
              Strings{"test keep"});
    EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM schema_version WHERE version = 92"), "1");
  }
}

TEST_F(Migrations91To101Test, AddedColumnsTakeTheirDefaultsAndASecondRunChangesNothing) {
  auto db = built_to_90();
  exec(*db, R"sql(
    INSERT INTO automations (name, trigger_json) VALUES ('a', '{}');
    INSERT INTO work_logs (message) VALUES ('m');
  )sql");
  // 100 meets a runs table that already has the first of its two columns.
  if (one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'scheduled_task_runs'") == "0")
    exec(*db, "CREATE TABLE scheduled_task_runs (id INTEGER PRIMARY KEY)");
  // Leaves the table half upgraded, so that 100 has to check each column by itself: adding
  // lateness_graded again would fail, and skipping both would lose lateness_verdict.
  exec(*db,
       "ALTER TABLE scheduled_task_runs ADD COLUMN lateness_graded INTEGER NOT NULL DEFAULT 0");
  // 98 comes first because it creates turn_replays. Rows must be in that table before 99 runs, to
  // show that existing rows get a value in the new rubric column.
  ASSERT_TRUE(apply(*db, run_migration_098));
  exec(*db,
       "INSERT INTO turn_replays (turn_id, ablated_lane, changed, at) VALUES ('t1', 'memory', "
       "'yes', '2025-01-01 00:00:00'), ('t2', 'memory', 'no', '2025-01-02 00:00:00')");

  for (Body body : {run_migration_093, run_migration_094, run_migration_099, run_migration_100})
    ASSERT_TRUE(apply(*db, body));
  // The automation and the work log were inserted before the columns existed, so these values come
  // from the column definitions: 5 for the limit, NULL for the project.
  EXPECT_EQ(one(*db, "SELECT max_events_per_run FROM automations"), "5");
  EXPECT_EQ(one(*db, "SELECT ifnull(project_id, 'NULL') FROM work_logs"), "NULL");
  EXPECT_EQ(texts(*db, "SELECT rubric FROM turn_replays ORDER BY id"), (Strings{"1", "1"}));
  EXPECT_EQ(texts(*db,
                  "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                  "ifnull(dflt_value, '-') FROM pragma_table_info('scheduled_task_runs') WHERE "
                  "name IN ('lateness_graded', 'lateness_verdict') ORDER BY cid"),
            (Strings{"lateness_graded INTEGER 1 0", "lateness_verdict TEXT 0 -"}));
  EXPECT_EQ(texts(*db,
                  "SELECT name FROM sqlite_master WHERE name IN ('idx_work_logs_project_ts', "
                  "'idx_turn_replays_rubric_at', 'loop_findings', 'idx_loop_findings_open', "
                  "'idx_loop_findings_loop') ORDER BY name"),
            (Strings{"idx_loop_findings_loop", "idx_loop_findings_open",
                     "idx_turn_replays_rubric_at", "idx_work_logs_project_ts", "loop_findings"}));

  // A file that records an older version but already has the columns (the
  // runner's repair checks rerun 99 and 100 on such files).
  const Strings first = schema(*db);
  // Moves one row off the default of 1. If the rerun of 99 wrote the column again, t2 would fall
  // back to 1, and the last check expects 1 and 2.
  exec(*db, "UPDATE turn_replays SET rubric = 2 WHERE turn_id = 't2'");
  // An empty value is enough to turn the DEBUG lines on: what counts is that the variable is set.
  // TearDown restores it afterwards.
  setenv("DEBUG", "", 1);
  for (Body body : {run_migration_093, run_migration_094, run_migration_100})
    ASSERT_TRUE(apply(*db, body));
  EXPECT_EQ(applied_with_stderr(*db, run_migration_099),
            "Migration 099: turn_replays.rubric (PLAN-LOOPS P3)\n");
  EXPECT_EQ(schema(*db), first);
  EXPECT_EQ(texts(*db, "SELECT rubric FROM turn_replays ORDER BY id"), (Strings{"1", "2"}));
}

// Checks two rules of these tables. commitment_lane_state holds one row with id 1, whose progress
// must outlive a rerun of 97, and a connection_health row is removed when its server is deleted.
TEST_F(Migrations91To101Test, TheLaneCursorRowIsSeededOnceAndHealthGoesWithItsServer) {
  auto db = built_to_90();
  for (Body body : {run_migration_095, run_migration_096, run_migration_097, run_migration_098})
    ASSERT_TRUE(apply(*db, body));
  EXPECT_EQ(one(*db,
                "SELECT id || '|' || last_event_id || '|' || turns_seen || '|' || calls || '|' || "
                "ifnull(last_cycle_at, 'NULL') FROM commitment_lane_state"),
            "1|0|0|0|NULL");
  // Stands for a lane that has already done some work. Seeding the row again with zeros would move
  // the cursor back from event 7 to the start.
  exec(*db,
       "UPDATE commitment_lane_state SET last_event_id = 7, turns_seen = 3, calls = 2, "
       "last_cycle_at = '2025-05-05 05:05:05'");
  ASSERT_TRUE(apply(*db, run_migration_097));
  EXPECT_EQ(one(*db,
                "SELECT id || '|' || last_event_id || '|' || turns_seen || '|' || calls FROM "
                "commitment_lane_state"),
            "1|7|3|2");
  db->with([](Connection& c) {
    // The table itself refuses a second row, so code that reads it can rely on there being one.
    EXPECT_FALSE(c.execute_batch("INSERT INTO commitment_lane_state (id) VALUES (2)"));
  });

  exec(*db, R"sql(
    INSERT INTO mcp_servers (id, name, command, args) VALUES (909, 'gone', 'x', '[]'), (910, 'stays', 'x', '[]');
    INSERT INTO connection_health (server_id, state, computed_at) VALUES
      (909, 'alive', '2025-01-01 00:00:00'), (910, 'idle', '2025-01-01 00:00:00');
    DELETE FROM mcp_servers WHERE id = 909;
  )sql");
  // The statements above delete from mcp_servers alone, so the row of 909 can only have gone
  // through the schema.
  EXPECT_EQ(texts(*db, "SELECT server_id FROM connection_health"), Strings{"910"});
}

// On a file the runner built to 90, with the tables of 71 to 90
// (scheduled_task_runs above all) in place.
TEST_F(Migrations91To101Test, OnAFileBuiltTo90TheyApplyInOrderAndAgainWithoutChange) {
  auto db = built_to_90();
  // Makes sure the table came from the earlier migrations, since the test of added columns creates
  // a bare one when it is missing.
  ASSERT_EQ(one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'scheduled_task_runs'"), "1");
  two_servers(*db);
  exec(*db,
       "INSERT INTO server_credentials (server_id, credential_type, credential_value) VALUES "
       "(901, 'api_key', 'clear')");
  // With the key at hand the clear credential gets sealed, which 91 needs in order to record
  // itself in the version list below.
  ASSERT_TRUE(crypto::install_key(root()));

  // The order matters: 99, for one, alters the turn_replays table that 98 creates.
  for (Body body : kMine) ASSERT_TRUE(apply(*db, body));
  EXPECT_EQ(texts(*db, "SELECT version FROM schema_version WHERE version BETWEEN 91 AND 101 ORDER "
                       "BY version"),
            (Strings{"91", "92", "93", "94", "95", "96", "97", "98", "99", "100", "101"}));
  EXPECT_EQ(texts(*db,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                  "('connection_health', 'conversation_summaries', 'open_loops', "
                  "'commitment_lane_state', 'turn_replays', 'loop_findings', 'loop_watches') "
                  "ORDER BY name")
                .size(),
            7u);
  // Taken after the first full pass and compared after the second. Equal row counts show that no
  // seed or version row was added twice.
  const Strings first_schema = schema(*db);
  const Strings first_counts = row_counts(*db);
  const std::string sealed = one(*db, "SELECT credential_value FROM server_credentials");
  EXPECT_EQ(plaintext_of(sealed), "clear");

  for (Body body : kMine) ASSERT_TRUE(apply(*db, body));
  EXPECT_EQ(schema(*db), first_schema);
  EXPECT_EQ(row_counts(*db), first_counts);
  // The stored text must be identical, not just decrypt to the same secret, which shows that a
  // value already sealed is not sealed again.
  EXPECT_EQ(one(*db, "SELECT credential_value FROM server_credentials"), sealed);
}

}  // namespace
}  // namespace orv::db
