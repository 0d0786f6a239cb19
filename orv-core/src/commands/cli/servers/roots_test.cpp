// Folders to server roots on real folders and links in a temporary folder.
#include "cli/servers/roots.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::cli::servers {
namespace {

namespace fs = std::filesystem;
using Roots = std::vector<db::ServerRootRow>;

std::string uri_of(const fs::path& p) { return "file://" + fs::canonical(p).string(); }

class FolderRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(real_);
    fs::create_directory_symlink(real_, dir_.path() / "link");
  }
  // The roots and what was written to standard error meanwhile.
  std::pair<Roots, std::string> convert(const std::vector<std::string>& folders) {
    ::testing::internal::CaptureStderr();
    Roots roots = roots_from_dirs(folders);
    return {std::move(roots), ::testing::internal::GetCapturedStderr()};
  }

  orv::testing::TempDir dir_;
  const fs::path real_ = dir_.path() / "real" / "docs";
};

TEST_F(FolderRoots, NameAsTypedUriCanonical) {
  const std::string relative = fs::relative(real_, fs::current_path()).string();
  ASSERT_TRUE(fs::path(relative).is_relative()) << relative;
  const std::string dotted = (dir_.path() / "real" / "." / "docs" / ".." / "docs").string();
  const std::string link = (dir_.path() / "link").string();
  const struct {
    std::string typed;
    std::string uri;
  } cases[] = {
      {".", uri_of(fs::current_path())},
      {relative, uri_of(real_)},
      {dotted, uri_of(real_)},
      {link, uri_of(real_)},
      {link + "/", uri_of(real_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ::testing::internal::CaptureStderr();
    const auto root = root_from_dir(c.typed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->uri, c.uri);
    EXPECT_TRUE(root->uri.starts_with("file:///")) << root->uri;
    EXPECT_EQ(root->name, c.typed);
  }
  // The link's own path never shows: the uri carries its target.
  EXPECT_EQ(root_from_dir(link)->uri.find("/link"), std::string::npos);
}

TEST_F(FolderRoots, NameKeepsSurroundingBlanks) {
  const fs::path spaced = dir_.path() / " spaced ";
  fs::create_directory(spaced);
  const auto root = root_from_dir(spaced.string());
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->name, spaced.string());
  EXPECT_TRUE(root->uri.ends_with("/ spaced ")) << root->uri;
}

TEST_F(FolderRoots, ListKeepsOrderRepeatsAndSkipsTheGone) {
  const fs::path gone = dir_.path() / "gone";
  fs::create_directory(gone);
  fs::remove(gone);
  const std::string link = (dir_.path() / "link").string();
  const auto [roots, err] = convert({real_.string(), gone.string(), link, real_.string()});
  EXPECT_EQ(err, "⚠️  Skipping directory '" + gone.string() + "': No such file or directory\n");
  EXPECT_EQ(roots, (Roots{{uri_of(real_), real_.string()},
                          {uri_of(real_), link},
                          {uri_of(real_), real_.string()}}));
}

TEST_F(FolderRoots, NothingLeftGivesNoRoots) {
  EXPECT_EQ(convert({}), std::make_pair(Roots{}, std::string()));
  const auto [roots, err] = convert({"gone-a", (dir_.path() / "gone-b").string()});
  EXPECT_TRUE(roots.empty());
  EXPECT_EQ(err,
            "⚠️  Skipping directory 'gone-a': No such file or directory\n"
            "⚠️  Skipping directory '" + (dir_.path() / "gone-b").string() +
                "': No such file or directory\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(root_from_dir("").has_value());
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("⚠️  Skipping directory '': "));
}

}  // namespace
}  // namespace orv::cli::servers
