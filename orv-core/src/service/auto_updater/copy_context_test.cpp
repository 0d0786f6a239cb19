// The copy context over real copies in a temporary folder.
#include "auto_updater/copy_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

namespace orv::auto_updater {
namespace {

namespace fs = std::filesystem;

// A copy of one file as the snapshot makes it: its byte count, or the
// system's error.
Result<std::uint64_t> copy_one(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) return fail(ec.message());
  const auto size = fs::file_size(to, ec);
  if (ec) return fail(ec.message());
  return size;
}

TEST(CopyBinaryContext, PassesTheByteCountAndNamesAFailedCopy) {
  orv::testing::TempDir dir;
  dir.write("bin/orv-core", "12345");

  const auto copied =
      copy_binary_context(copy_one(dir.path() / "bin/orv-core", dir.path() / "a"), "orv-core");
  ASSERT_TRUE(copied) << copied.error().chain();
  EXPECT_EQ(*copied, 5u);

  const auto failed =
      copy_binary_context(copy_one(dir.path() / "bin/orv-hook", dir.path() / "b"), "orv-hook");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to copy binary orv-hook");
  EXPECT_EQ(failed.error().causes(), std::vector<std::string>{"No such file or directory"});
  EXPECT_EQ(failed.error().chain(), "failed to copy binary orv-hook: No such file or directory");
}

TEST(CopyBinaryContext, KeepsTheWholeCauseChainBeneath) {
  const Error inner = Error("Permission denied").context("write snapshot/orv-core");
  const auto failed = copy_binary_context(fail(inner), "bin/orv core");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(),
            "failed to copy binary bin/orv core: write snapshot/orv-core: Permission denied");
}

}  // namespace
}  // namespace orv::auto_updater
