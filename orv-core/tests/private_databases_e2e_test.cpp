// The databases of a project on the built binaries: what the daemon and the
// commands create is the person's alone (0600, journals included), so
// another user of the machine cannot read it even where the project folder
// is open to them; one found readable is made private on its first open with
// one line on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/spawn.h"
#include "support/daemon_harness.h"
#include "support/gateway_fixture.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The database files of the project: its .db files and their journals.
std::vector<fs::path> database_files(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() &&
        (name.ends_with(".db") || name.ends_with(".db-wal") || name.ends_with(".db-shm") ||
         name.ends_with(".db-journal")))
      found.push_back(e.path());
  }
  return found;
}

bool can_be_another_user() { return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv"); }

// Whether another user of the machine can read `file`.
bool another_user_reads(const fs::path& file) {
  process::SpawnOptions o;
  o.argv = {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--", "cat",
            file.string()};
  o.in = process::Stdio::null;
  o.out = process::Stdio::null;
  o.err = process::Stdio::null;
  auto child = process::spawn(o);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PrivateDatabases, WhatTheDaemonCreatesIsTheOwnersAloneJournalsIncluded) {
  TempDir dir;
  // A project folder others may enter: only the files' own modes keep them out.
  fs::permissions(dir.path(), fs::perms(0755));
  const mode_t old_mask = ::umask(022);
  DaemonProcess daemon(dir.path());
  ::umask(old_mask);
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(daemon.wait_answering(dir.path() / ".orv" / "daemon.sock")) << daemon.stderr_text();

  const auto files = database_files(dir.path());
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.lexically_relative(dir.path()).string());
  for (const char* expected : {"orv-core.db", "orv-core.db-wal", "orv-core.db-shm", "memory.db"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  for (const auto& f : files) {
    EXPECT_EQ(mode_of(f), 0600u) << f;
    if (can_be_another_user()) {
      EXPECT_FALSE(another_user_reads(f)) << f;
    }
  }
  EXPECT_EQ(daemon.stderr_text().find("was readable by other users"), std::string::npos)
      << daemon.stderr_text();
}

TEST(PrivateDatabases, AReadableDatabaseIsMadePrivateOnItsFirstOpenWithOneLine) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  RunOptions options = in_project(dir.path());
  // The console's database, as it leaves it: open to every user.
  const fs::path gateway = gateway_db_under(dir.path());
  create_gateway_db(gateway);
  // A transcript whose turns the capture writes into the console's database.
  const fs::path transcript = dir.write(
      ".claude/projects/-w-app/5f1c2e9a.jsonl",
      R"({"type":"user","message":{"role":"user","content":"where is the config kept"}})"
      "\n");
  const std::vector<std::string> capture = {"mem", "capture-ide", "--source", "cc"};
  RunResult first = run_orv(capture, options);
  ASSERT_EQ(first.code, 0) << first.err;

  const auto files = database_files(dir.path());
  for (const auto& f : files) fs::permissions(f, fs::perms(0644));
  std::ofstream(transcript, std::ios::app)
      << R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"in config.toml"}]}})"
      << "\n";
  const RunResult second = run_orv(capture, options);
  ASSERT_EQ(second.code, 0) << second.err;
  for (const fs::path& db : {dir.path() / "orv-core.db", gateway}) {
    EXPECT_EQ(count_of(second.err, "[orv] " + db.string() +
                                       " was readable by other users; made it private (0600)\n"),
              1u)
        << second.err;
  }
  for (const auto& f : database_files(dir.path())) {
    EXPECT_EQ(mode_of(f), 0600u) << f;
    if (can_be_another_user()) {
      EXPECT_FALSE(another_user_reads(f)) << f;
    }
  }

  const RunResult third = run_orv(capture, options);
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(third.err.find("was readable by other users"), std::string::npos) << third.err;
}

}  // namespace
}  // namespace orv::testing
