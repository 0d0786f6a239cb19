// The worker's lock and socket steps over real files in a temporary folder.
#include "cli/worker/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "util/advisory_lock.h"

namespace orv::worker {
namespace {

namespace fs = std::filesystem;

// Returns the file unchanged, with no trimming, so a stray line end would show; a missing file
// reads as empty.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WorkerLock, OneHolderPerProjectAndItsFilesGoWithIt) {
  testing::TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  auto first = acquire_lock(orv);
  ASSERT_TRUE(first) << first.error().chain();
  struct stat st {};
  ASSERT_EQ(::stat(orv.c_str(), &st), 0);
  // The mask leaves out the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(first->pid_path(), orv / "worker.pid");
  EXPECT_EQ(first->socket_path(), orv / "worker.sock");
  EXPECT_EQ(file_text(orv / "worker.pid"), std::to_string(::getpid()));  // no line end

  // Tried from the same process, so the lock must exclude a second holder even there.
  auto second = acquire_lock(orv);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("worker already running (lock held): "))
      << second.error().chain();
  // Something must follow the prefix: the system's reason.
  EXPECT_GT(second.error().message().size(),
            std::string("worker already running (lock held): ").size());
  EXPECT_EQ(file_text(orv / "worker.pid"), std::to_string(::getpid()));

  // No listener is bound in this test, so a plain file takes the socket's place for release to
  // remove.
  std::ofstream(orv / "worker.sock") << "";
  first->release();
  EXPECT_FALSE(fs::exists(orv / "worker.pid"));
  EXPECT_FALSE(fs::exists(orv / "worker.sock"));
  // The lock file itself stays, only unlocked, and can be taken again.
  EXPECT_TRUE(fs::exists(orv / "worker.lock"));
  EXPECT_FALSE(util::advisory_lock_held(orv / "worker.lock"));
  EXPECT_TRUE(acquire_lock(orv));
}

TEST(WorkerLock, PidFileThatCannotBeWrittenFreesTheLock) {
  testing::TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  // A non-empty folder at the pid path makes the final rename fail, even for root, whom
  // permissions would not stop.
  fs::create_directories(orv / "worker.pid" / "inside");
  auto lock = acquire_lock(orv);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message().find("worker already running"), std::string::npos);
  EXPECT_FALSE(util::advisory_lock_held(orv / "worker.lock"));
}

TEST(WorkerSocket, BindFailureNamesTheSocketWithItsCause) {
  testing::TempDir dir;
  const fs::path sock = dir.path() / "worker.sock";
  // A file that is no socket must make the bind fail, not be replaced.
  std::ofstream(sock) << "not a socket";
  auto bound = bind_socket(line_server::Listener::bind(sock), sock);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), "failed to bind worker socket at " + sock.string());
  ASSERT_EQ(bound.error().causes().size(), 1u);
  EXPECT_EQ(bound.error().causes()[0], sock.string() + " exists and is not a socket");

  // With the file gone the same path binds, so the file alone caused the failure.
  fs::remove(sock);
  auto ok = bind_socket(line_server::Listener::bind(sock), sock);
  ASSERT_TRUE(ok) << ok.error().chain();
  struct stat st {};
  ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read or write the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace orv::worker
