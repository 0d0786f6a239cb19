// Secrets stored in the clear by an older build, met by `orv-core migrate`
// when no credential key can be made (a read-only .orv) or read (a damaged
// key file): they stay as they are, the person is told so once per run and
// why, and the first run that has a key seals them. The same for a file on
// which an older build recorded migration 91 with secrets still in the clear.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"

namespace orv::testing {
namespace {

namespace crypto = credential_crypto;
namespace fs = std::filesystem;

// Migration 91's line for the two clear secrets of write_clear_secrets.
const std::vector<std::string> kSealedBoth = {
    "[credential_crypto] Migration 091: encrypted 2 secret(s) that were stored in the clear."};

// A core file an older build left at version 90, holding one credential
// value and one OAuth client secret in the clear.
void write_file_with_clear_secrets(const fs::path& dir) {
  auto db = open_core(dir / "orv-core.db");
  migrate_until(*db, 90);
  exec(*db,
       "INSERT INTO mcp_servers (id, name, command, args) VALUES (901, 'test-one', 'x', '[]');"
       "INSERT INTO server_credentials (id, server_id, credential_type, credential_value) VALUES "
       "(1, 901, 'api_key', 'clear-credential');"
       "INSERT INTO oauth_configs (server_id, client_secret) VALUES (901, 'clear-client-secret');");
}

// Root writes anywhere, so a read-only folder stops only another user: as
// root the program runs as nobody, in a project folder everyone may write.
bool privileged() { return ::geteuid() == 0; }

RunResult migrate(const fs::path& dir) {
  RunOptions o;
  o.cwd = dir;
  o.env.push_back({"ORV_PROJECT_PATH", dir.string()});
  o.env.push_back({"HOME", dir.string()});
  if (!privileged()) return run_orv({"migrate"}, o);
  o.program = "/usr/bin/setpriv";
  return run_orv(
      {"--reuid=65534", "--regid=65534", "--clear-groups", orv_core_binary().string(), "migrate"},
      o);
}

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> migration_91_lines(const std::string& err) {
  return lines_starting(err, "[credential_crypto] Migration 091: ");
}

std::vector<std::string> stored_secrets(const fs::path& dir) {
  auto db = open_core(dir / "orv-core.db");
  std::vector<std::string> out =
      texts(*db, "SELECT credential_value FROM server_credentials ORDER BY id");
  for (auto& s : texts(*db, "SELECT client_secret FROM oauth_configs WHERE server_id = 901"))
    out.push_back(s);
  return out;
}

std::string row_91(const fs::path& dir) {
  auto db = open_core(dir / "orv-core.db");
  return one(*db, "SELECT COUNT(*) FROM schema_version WHERE version = 91");
}

// The core file and its journals, owned by the user the program runs as
// (a root run of the tests): the program keeps its own files to itself, so
// a file merely open to everybody would be narrowed by whichever side opens
// it first.
void give_to_the_program(const fs::path& dir) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = dir / (std::string("orv-core.db") + suffix);
    if (fs::exists(file)) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << file;
    }
  }
}

// The .orv folder, writable by the user the program runs as.
void make_orv(const fs::path& dir) {
  fs::create_directory(dir / ".orv");
  if (privileged()) fs::permissions(dir / ".orv", fs::perms(0777));
}

struct Case {
  std::string name;
  std::function<void(const fs::path& dir)> break_key;
  std::function<void(const fs::path& dir)> mend_key;
  std::function<std::string(const fs::path& key)> why;
};

TEST(UnsealedSecrets, StayClearWithOneNoticeUntilARunHasAKeyAndThenAreSealed) {
  const std::vector<Case> cases = {
      {"read-only .orv",
       [](const fs::path& dir) {
         make_orv(dir);
         fs::permissions(dir / ".orv", fs::perms(0555));
       },
       [](const fs::path& dir) {
         fs::permissions(dir / ".orv", fs::perms(privileged() ? 0777 : 0755));
       },
       [](const fs::path& key) {
         return "cannot create " + key.string() + " (Permission denied)";
       }},
      {"damaged key file",
       [](const fs::path& dir) {
         make_orv(dir);
         std::ofstream(dir / ".orv" / "credential.key") << "# a key file\nnot-a-key\n";
       },
       [](const fs::path& dir) { fs::remove(dir / ".orv" / "credential.key"); },
       [](const fs::path& key) { return key.string() + " holds no 64-char hex key"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file_with_clear_secrets(dir.path());
    if (privileged()) {
      fs::permissions(dir.path(), fs::perms(0777));
      give_to_the_program(dir.path());
    }
    c.break_key(dir.path());
    const fs::path key = crypto::key_file_path(dir.path());
    const std::string notice =
        "[credential_crypto] Migration 091: 2 secret(s) are still unsealed, stored in the clear, "
        "because there "
        "is no credential key: " +
        c.why(key) + ". They are sealed on the first run that has one.";

    // Every run without a key says so once, and leaves the values alone.
    for (int run = 0; run < 2; ++run) {
      RunResult r = migrate(dir.path());
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(r.out.starts_with("\u2705 schema up to date (version 109, ")) << r.out;
      EXPECT_EQ(migration_91_lines(r.err), std::vector<std::string>{notice}) << r.err;
      EXPECT_EQ(stored_secrets(dir.path()),
                (std::vector<std::string>{"clear-credential", "clear-client-secret"}));
      EXPECT_EQ(row_91(dir.path()), "0");
    }

    c.mend_key(dir.path());
    RunResult sealed = migrate(dir.path());
    ASSERT_EQ(sealed.code, 0) << sealed.err;
    EXPECT_EQ(migration_91_lines(sealed.err), kSealedBoth) << sealed.err;
    EXPECT_EQ(row_91(dir.path()), "1");
    auto install = crypto::load_or_create_key(dir.path());
    ASSERT_TRUE(install);
    std::vector<std::string> opened;
    for (const auto& stored : stored_secrets(dir.path()))
      opened.push_back(
          crypto::open_sealed(stored, crypto::kInstallPrefix, *install).value_or("<not sealed>"));
    EXPECT_EQ(opened, (std::vector<std::string>{"clear-credential", "clear-client-secret"}));

    // Done: the next run has nothing to say.
    RunResult after = migrate(dir.path());
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_TRUE(migration_91_lines(after.err).empty()) << after.err;
  }
}

// The stamp an earlier build wrote on a file it found complete: the schema
// cookie mixed with that build's generation, 1.
void stamp_as_an_earlier_build(db::Database& db) {
  const std::int64_t cookie = std::stoll(one(db, "PRAGMA schema_version"));
  const auto stamp = static_cast<std::int32_t>(static_cast<std::uint32_t>(cookie) ^ (1u << 24));
  exec(db, "PRAGMA user_version = " + std::to_string(stamp));
}

void write_clear_secrets(db::Database& db) {
  exec(db,
       "INSERT INTO mcp_servers (id, name, command, args) VALUES (901, 'test-one', 'x', '[]');"
       "INSERT INTO server_credentials (id, server_id, credential_type, credential_value) VALUES "
       "(1, 901, 'api_key', 'clear-credential');"
       "INSERT INTO oauth_configs (server_id, client_secret) VALUES (901, 'clear-client-secret');");
}

// Files on which an earlier build recorded migration 91 while secrets were
// still in the clear: one it left part-way up the versions, one it took to
// the head and stamped complete.
struct EarlierFile {
  std::string name;
  std::function<void(const fs::path& dir)> write;
};

std::vector<EarlierFile> earlier_files() {
  return {
      {"recorded 91, left at 91",
       [](const fs::path& dir) {
         auto db = open_core(dir / "orv-core.db");
         migrate_until(*db, 91);
         write_clear_secrets(*db);
       }},
      {"at the head, stamped",
       [](const fs::path& dir) {
         RunResult made = migrate(dir);
         ASSERT_EQ(made.code, 0) << made.err;
         auto db = open_core(dir / "orv-core.db");
         write_clear_secrets(*db);
         stamp_as_an_earlier_build(*db);
       }},
  };
}

void open_to_the_program(const fs::path& dir) {
  if (!privileged()) return;
  fs::permissions(dir, fs::perms(0777));
  give_to_the_program(dir);
}

// `f` written into `dir`, both open to the program under test.
void lay_out(const EarlierFile& f, const fs::path& dir) {
  if (privileged()) fs::permissions(dir, fs::perms(0777));
  f.write(dir);
  open_to_the_program(dir);
}

std::string user_version(const fs::path& dir) {
  return one(*open_core(dir / "orv-core.db"), "PRAGMA user_version");
}

TEST(UnsealedSecrets, WhatAnEarlierBuildLeftClearAt91IsSealedOnceAndTheFileStamped) {
  for (const EarlierFile& f : earlier_files()) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out(f, dir.path()));
    const std::string before = user_version(dir.path());

    RunResult first = migrate(dir.path());
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(migration_91_lines(first.err), kSealedBoth) << first.err;
    auto install = crypto::load_or_create_key(dir.path());
    ASSERT_TRUE(install);
    std::vector<std::string> opened;
    for (const auto& stored : stored_secrets(dir.path()))
      opened.push_back(
          crypto::open_sealed(stored, crypto::kInstallPrefix, *install).value_or("<not sealed>"));
    EXPECT_EQ(opened, (std::vector<std::string>{"clear-credential", "clear-client-secret"}));
    const std::string stamp = user_version(dir.path());
    EXPECT_NE(stamp, "0");
    EXPECT_NE(stamp, before);

    // Stamped: the next open takes the fast path and looks at no value, so
    // a clear one written behind its back stays as it is.
    exec(*open_core(dir.path() / "orv-core.db"),
         "UPDATE oauth_configs SET client_secret = 'written-behind' WHERE server_id = 901");
    RunResult second = migrate(dir.path());
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(migration_91_lines(second.err).empty()) << second.err;
    EXPECT_EQ(stored_secrets(dir.path()).back(), "written-behind");
    EXPECT_EQ(user_version(dir.path()), stamp);
  }
}

TEST(UnsealedSecrets, WithoutAKeyWhatAnEarlierBuildLeftClearAt91IsReportedEveryRun) {
  for (const EarlierFile& f : earlier_files()) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out(f, dir.path()));
    make_orv(dir.path());
    const fs::path key = crypto::key_file_path(dir.path());
    std::ofstream(key) << "not-a-key\n";
    const std::string notice =
        "[credential_crypto] Migration 091: 2 secret(s) are still unsealed, stored in the clear, "
        "because there is no credential key: " +
        key.string() + " holds no 64-char hex key. They are sealed on the first run that has one.";
    for (int run = 0; run < 2; ++run) {
      RunResult r = migrate(dir.path());
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(migration_91_lines(r.err), std::vector<std::string>{notice}) << run << r.err;
      EXPECT_EQ(stored_secrets(dir.path()),
                (std::vector<std::string>{"clear-credential", "clear-client-secret"}));
    }

    fs::remove(key);
    RunResult sealed = migrate(dir.path());
    ASSERT_EQ(sealed.code, 0) << sealed.err;
    EXPECT_EQ(migration_91_lines(sealed.err), kSealedBoth) << sealed.err;
  }
}

}  // namespace
}  // namespace orv::testing
