// The console token file: created once, kept, repaired when blank, narrowed.
#include "mcp_http/console_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <vector>

#include "support/temp_dir.h"

namespace orv::mcp_http {
namespace {

// Runs console_token against real files in a fresh temporary folder per case and checks both the
// returned token and what is left on disk. mode_of reads the permission bits, and is_hex64 tells a
// generated token from text a test planted. The cases go from a first start through existing,
// blank and unreadable files to concurrent starts and a folder that cannot be made.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

bool is_hex64(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ConsoleToken, CreatedOnceAs64HexOwnerOnly) {
  testing::TempDir dir;
  auto first = console_token(dir.path());
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(is_hex64(*first)) << *first;
  const auto file = dir.path() / ".orv" / "console.token";
  EXPECT_EQ(testing::read_file(file), *first);
  EXPECT_EQ(mode_of(file), 0600u);
  // A second call must read the file back; generating again would give a different random token.
  EXPECT_EQ(console_token(dir.path()).value(), *first);
}

TEST(ConsoleToken, ExistingTokenIsTrimmedAndNarrowed) {
  testing::TempDir dir;
  const auto file = dir.write(".orv/console.token", "  my-token\n");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(console_token(dir.path()).value(), "my-token");
  EXPECT_EQ(mode_of(file), 0600u);
  // Only the returned value is trimmed; the file keeps its white space.
  EXPECT_EQ(testing::read_file(file), "  my-token\n");
}

TEST(ConsoleToken, BlankOrUnreadableFileGetsANewToken) {
  for (const char* content : {"", " \n\t "}) {
    testing::TempDir dir;
    const auto file = dir.write(".orv/console.token", content);
    auto token = console_token(dir.path());
    ASSERT_TRUE(token) << token.error().chain();
    EXPECT_TRUE(is_hex64(*token));
    EXPECT_EQ(testing::read_file(file), *token);
    EXPECT_EQ(mode_of(file), 0600u);
  }
  // Skipped for root, who can read a file even with mode 0000.
  if (::geteuid() != 0) {
    testing::TempDir dir;
    const auto file = dir.write(".orv/console.token", "secret");
    ::chmod(file.c_str(), 0000);
    auto token = console_token(dir.path());
    ASSERT_TRUE(token);
    // "secret" is not 64 hex digits, so passing here shows that the unreadable file was replaced.
    EXPECT_TRUE(is_hex64(*token));
  }
}

TEST(ConsoleToken, ConcurrentStartsAgreeOnOneToken) {
  for (int round = 0; round < 5; ++round) {
    testing::TempDir dir;
    std::vector<std::future<Result<std::string>>> starts;
    for (int i = 0; i < 8; ++i)
      starts.push_back(std::async(std::launch::async, [&] { return console_token(dir.path()); }));
    std::set<std::string> seen;
    // The set drops equal tokens, so a size of 1 means that all eight starts returned the same
    // one.
    for (auto& s : starts) seen.insert(s.get().value());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(testing::read_file(dir.path() / ".orv" / "console.token"), *seen.begin());
  }
}

TEST(ConsoleToken, UnwritableFolderFails) {
  testing::TempDir dir;
  // A regular file named .orv blocks the creation of the folder, whatever the user's rights.
  dir.write(".orv", "a file where the folder should be");
  EXPECT_FALSE(console_token(dir.path()));
}

}  // namespace
}  // namespace orv::mcp_http
