// The pass lock's files: the product folder made owner-only, the lock file
// 0600 holding the holder's pid.
#include "memory/reembed_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace orv::memory::reembed {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PassLockFiles, AMissingProductFolderIsMadeOwnerOnlyUnderAnyUmask) {
  orv::testing::TempDir dir;
  const mode_t old = ::umask(0);
  auto lock = take_pass_lock(dir.path());
  ::umask(old);
  ASSERT_TRUE(lock) << lock.error().chain();
  EXPECT_EQ(mode_of(dir.path() / ".orv"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / ".orv" / "mem-reembed.lock"), 0600u);
  EXPECT_EQ(orv::testing::read_file(dir.path() / ".orv" / "mem-reembed.lock"),
            std::to_string(::getpid()) + "\n");

  // An existing folder keeps the mode its owner gave it.
  orv::testing::TempDir other;
  fs::create_directories(other.path() / ".orv");
  ::chmod((other.path() / ".orv").c_str(), 0750);
  ASSERT_TRUE(take_pass_lock(other.path()));
  EXPECT_EQ(mode_of(other.path() / ".orv"), 0750u);
}

}  // namespace
}  // namespace orv::memory::reembed
