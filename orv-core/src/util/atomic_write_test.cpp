// Whole-file replacement against a real folder: content, mode, failures
// that leave the target alone, and readers racing writers.
#include "util/atomic_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orv::util {
namespace {

namespace fs = std::filesystem;

// Exercises whole-file replacement and create-only writes in a scratch folder that is made before
// each test and removed after it. The tests compare a file's bytes with what was written, and list
// the folder to show that no temporary file stays behind. One test lets two writers and a reader
// share a target, to catch contents that belong to neither writer.
class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate folders.
    dir_ = fs::temp_directory_path() /
           ("orv-atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as an empty string, so an empty result alone does not prove
  // that the file exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(AtomicWrite, CreatesAndReplacesWithoutLeavingTemporaries) {
  const auto target = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  // The explicit length of 7 keeps the NUL byte and what follows; built from the bare literal, the
  // string would end after "sec".
  ASSERT_TRUE(write_file_atomically(target, std::string("sec\0ond", 7)));
  EXPECT_EQ(slurp(target), std::string("sec\0ond", 7));
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(slurp(target), "");
  // Also shows that the empty write left a real file, which slurp cannot tell from a missing one.
  EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWrite, KeepsTheTargetsAccessMode) {
  const auto target = dir_ / "token";
  // The unnamed stream closes at the end of this statement, so "old" is in the file before it is
  // replaced.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(write_file_atomically(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(target), "new");
}

TEST_F(AtomicWrite, FailureNamesTheTargetAndLeavesNothingBehind) {
  const auto missing = dir_ / "no-such-folder" / "file.json";
  auto r = write_file_atomically(missing, "x");
  ASSERT_FALSE(r);
  // The message holds only the outer step; the system's reason is looked for in the whole chain.
  EXPECT_EQ(r.error().message(), "writing " + missing.string());
  EXPECT_NE(r.error().chain().find("No such file or directory"), std::string::npos);

  // A folder standing where the file should go: the rename fails, the
  // folder stays, and the temporary file is cleaned up.
  const auto blocked = dir_ / "blocked";
  // The inner folder makes `blocked` non-empty and lets the test check that its contents survive.
  fs::create_directories(blocked / "inside");
  auto r2 = write_file_atomically(blocked, "x");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(names(), std::vector<std::string>{"blocked"});
}

// Readers never see a mix or a prefix, whatever the writers do.
TEST_F(AtomicWrite, ReadersSeeOnlyWholeVersionsWhileWritersRace) {
  const auto target = dir_ / "shared.txt";
  // Different letters and lengths make any mix or prefix differ from both texts, for example
  // 150000 of "b" followed by 50000 of "a".
  const std::string a(200000, 'a'), b(150000, 'b');
  // The target must exist before the reader starts: a missing file would read as empty and count
  // as torn.
  ASSERT_TRUE(write_file_atomically(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> writers;
  for (const std::string* text : {&a, &b}) {
    writers.emplace_back([&, text] {
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_file_atomically(target, *text));
    });
  }
  std::thread reader([&] {
    while (!stop) {
      const auto seen = slurp(target);
      if (seen != a && seen != b) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  // Set only after both writers have finished, so the reader is not told to stop while
  // replacements are still going on.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"shared.txt"});
}

TEST_F(AtomicWrite, CreateOnlyNeverOverwrites) {
  const auto target = dir_ / "ledger.json";
  auto first = create_file_atomically(target, "{}");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  // Changing the content lets the later check tell an untouched file from one written again with
  // "{}".
  std::ofstream(target, std::ios::trunc) << "progress";
  auto second = create_file_atomically(target, "{}");
  ASSERT_TRUE(second);
  // An existing file is a successful result holding false, not an error.
  EXPECT_FALSE(*second);
  EXPECT_EQ(slurp(target), "progress");
  EXPECT_EQ(names(), std::vector<std::string>{"ledger.json"});

  auto r = create_file_atomically(dir_ / "missing" / "x", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + (dir_ / "missing" / "x").string());
}

}  // namespace
}  // namespace orv::util
