// The invocation line the run sequence appends to `.orv/system.log`.
#include "cli/invocation_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

using orv::testing::is_stamp;
using orv::testing::stamped;

// Appends the same invocation twice, so the test covers both the form of the line and that the
// second call keeps the first line.
TEST(InvocationLog, InvocationLineNamesThisExecutable) {
  const orv::testing::TempDir dir;
  const fs::path root = dir.path();
  const std::string args[] = {"mem", "get", "m_1"};
  ASSERT_TRUE(append_invocation_log(root, args).has_value());
  ASSERT_TRUE(append_invocation_log(root, args).has_value());
  const std::string text = util::read_file(root / ".orv" / "system.log").value();
  // The expected name is read from /proc/self/exe, since the running executable is the test
  // binary; this ties the test to Linux.
  const std::string exe = fs::read_symlink("/proc/self/exe").filename().string();
  const std::string rest =
      fmt::format(" pid={}] {} mem get m_1 (stderr NOT redirected on windows yet) ---\n", ::getpid(), exe);
  // Both lines share pid, name and arguments, so with equally long stamps the file splits exactly
  // in its middle; an odd size means the lines differ.
  ASSERT_EQ(text.size() % 2, 0u);
  EXPECT_TRUE(stamped(text.substr(0, text.size() / 2), rest)) << text;
  EXPECT_TRUE(stamped(text.substr(text.size() / 2), rest)) << text;
}

TEST(InvocationLog, UnopenableLogIsReturned) {
  const orv::testing::TempDir dir;
  // The temporary stream closes at the end of this statement, so a regular file already occupies
  // the folder's path when the append tries to open the log.
  std::ofstream(dir.path() / ".orv") << "a file where the folder should be";
  EXPECT_FALSE(append_invocation_log(dir.path(), {}).has_value());
}

}  // namespace
}  // namespace orv::cli
