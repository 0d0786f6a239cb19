// Whole-file replacement and create-only writes against a real folder:
// content, mode, failures that leave the target alone, links at the target
// (replaced or kept), streamed replacements committed or abandoned,
// readers racing writers and creators racing each other, with hard links and
// without.
#include "util/atomic_write.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::util {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  orv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(AtomicWrite, CreatesAndReplacesWithoutLeavingTemporaries) {
  const auto target = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  ASSERT_TRUE(write_file_atomically(target, std::string("sec\0ond", 7)));
  EXPECT_EQ(slurp(target), std::string("sec\0ond", 7));
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWrite, AReplacementThatSkipsTheDiskIsStillWholeWithTheTargetsMode) {
  const auto target = dir_ / ".cursor_context.json";
  ASSERT_TRUE(write_file_atomically(target, "old", {.mode = 0600}));
  ASSERT_TRUE(write_file_atomically(target, "new", {.durable = false}));
  EXPECT_EQ(slurp(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{".cursor_context.json"});
}

// A process that has ended: reaped, or left a zombie (its writes are over
// either way).
pid_t ended_process(bool reap) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (reap) {
    ::waitpid(pid, nullptr, 0);
  } else {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }
  return pid;
}

TEST_F(AtomicWrite, RemovesOnlyTheTemporariesOfItsTargetThatDeadWritersLeft) {
  const pid_t dead = ended_process(true);
  const pid_t zombie = ended_process(false);
  const std::string d = std::to_string(dead);
  const std::string live = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> kept = {
      "log.md.tmp." + live + ".3",      // a live writer's
      "log.md.tmp." + self + ".900",    // this process's own
      "other.md.tmp." + d + ".0",       // another target's
      "log.md.tmp." + d,                // not the pattern: no sequence number
      "log.md.tmp.x" + d + ".0",        // not the pattern: not a number
      "log.md.tmp." + d + ".0.bak",     // not the pattern: something after it
  };
  for (const auto& name : kept) std::ofstream(dir_ / name) << "x";
  for (const auto& dead_name : {"log.md.tmp." + d + ".0", "log.md.tmp." + std::to_string(zombie) + ".12"})
    std::ofstream(dir_ / dead_name) << std::string(4096, 'y');

  ASSERT_TRUE(write_file_atomically(dir_ / "log.md", "new"));
  std::vector<std::string> expected = kept;
  expected.push_back("log.md");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // The create-only writer sweeps the same way.
  std::ofstream(dir_ / ("fresh.md.tmp." + d + ".4")) << "z";
  ASSERT_TRUE(create_file_atomically(dir_ / "fresh.md", "made"));
  EXPECT_FALSE(fs::exists(dir_ / ("fresh.md.tmp." + d + ".4")));
  ::waitpid(zombie, nullptr, 0);
}

TEST_F(AtomicWrite, KeepsTheTargetsAccessMode) {
  const auto target = dir_ / "token";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(write_file_atomically(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(target), "new");
}

TEST_F(AtomicWrite, AnAskedModeIsSetExactlyOverTheTargetsOwn) {
  struct Umask {
    mode_t saved = ::umask(0077);
    ~Umask() { ::umask(saved); }
  } umask;
  const auto fresh = dir_ / "fresh";
  ASSERT_TRUE(write_file_atomically(fresh, "a", {.mode = 0640}));
  const auto existing = dir_ / "existing";
  std::ofstream(existing) << "old";
  ::chmod(existing.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(existing, "new", {.mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(existing), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"existing", "fresh"}));
}

TEST_F(AtomicWrite, FailureNamesTheTargetAndLeavesNothingBehind) {
  const auto missing = dir_ / "no-such-folder" / "file.json";
  auto r = write_file_atomically(missing, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + missing.string());
  EXPECT_NE(r.error().chain().find("No such file or directory"), std::string::npos);

  // A folder standing where the file should go: the rename fails, the
  // folder stays, and the temporary file is cleaned up.
  const auto blocked = dir_ / "blocked";
  fs::create_directories(blocked / "inside");
  auto r2 = write_file_atomically(blocked, "x");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(names(), std::vector<std::string>{"blocked"});
}

// Readers never see a mix or a prefix, whatever the writers do.
TEST_F(AtomicWrite, ReadersSeeOnlyWholeVersionsWhileWritersRace) {
  const auto target = dir_ / "shared.txt";
  const std::string a(200000, 'a'), b(150000, 'b');
  ASSERT_TRUE(write_file_atomically(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> writers;
  // One writer flushes each version to the disk, the other does not: the
  // rename alone keeps the versions whole.
  for (const std::string* text : {&a, &b}) {
    writers.emplace_back([&, text] {
      const WriteOptions options{.durable = text == &a};
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_file_atomically(target, *text, options));
    });
  }
  std::thread reader([&] {
    while (!stop) {
      const auto seen = slurp(target);
      if (seen != a && seen != b) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"shared.txt"});
}

// A streamed replacement: the old file stays until the commit, and only
// then does the new one appear, whole and with the asked mode.
TEST_F(AtomicWrite, StreamedFileAppearsWholeOnlyAtItsCommit) {
  const auto target = dir_ / "pack.zip";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  auto file = AtomicFile::open(target, {.mode = 0600});
  ASSERT_TRUE(file) << file.error().chain();
  ASSERT_TRUE(file->write("head|"));
  ASSERT_EQ(::write(file->fd(), "through fd|", 11), 11);
  ASSERT_TRUE(file->write(std::string(100000, 'z')));
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names().size(), 2u);  // the target and one temporary beside it

  ASSERT_TRUE(file->commit());
  EXPECT_EQ(slurp(target), "head|through fd|" + std::string(100000, 'z'));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"pack.zip"});
  EXPECT_FALSE(file->commit());
  EXPECT_FALSE(file->write("late"));
  EXPECT_EQ(slurp(target), "head|through fd|" + std::string(100000, 'z'));
}

// Given up before its commit, or failing in it: the target stays as it was
// and no temporary file is left, whichever way the file was written.
TEST_F(AtomicWrite, AnAbandonedOrFailedReplacementKeepsTheTarget) {
  const auto target = dir_ / "pack.zip";
  std::ofstream(target) << "old";
  {
    auto file = AtomicFile::open(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("never placed"));
    AtomicFile moved = std::move(*file);  // the temporary goes with the move
    ASSERT_TRUE(moved.write(" still"));
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"pack.zip"});

  struct Renames {
    Renames() { fail_renames_for_testing(EXDEV); }
    ~Renames() { fail_renames_for_testing(0); }
  } failing;
  auto file = AtomicFile::open(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new"));
  auto committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(), "writing " + target.string());
  EXPECT_EQ(committed.error().causes()[0].rfind("rename " + target.string() + ".tmp.", 0), 0u)
      << committed.error().chain();
  EXPECT_EQ(committed.error().causes().back(), std::strerror(EXDEV));
  auto whole = write_file_atomically(target, "new");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().causes().back(), std::strerror(EXDEV));
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"pack.zip"});
}

// A link at the target: replaced by default (the file it led to untouched),
// kept when asked, with the file at its end replaced, through a chain of
// links and for a dangling link too.
TEST_F(AtomicWrite, ALinkAtTheTargetIsReplacedOrKeptAsAsked) {
  fs::create_directories(dir_ / "real");
  const auto real = dir_ / "real" / "data";
  std::ofstream(real) << "real";
  ::chmod(real.c_str(), 0640);
  const auto link = dir_ / "link";
  fs::create_symlink("real/data", link);
  ASSERT_TRUE(write_file_atomically(link, "replaced"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(slurp(link), "replaced");
  EXPECT_EQ(slurp(real), "real");

  const auto outer = dir_ / "outer";
  fs::create_symlink("inner", outer);
  fs::create_symlink(real, dir_ / "inner");  // absolute
  ASSERT_TRUE(write_file_atomically(outer, "through", {.keep_link = true}));
  EXPECT_TRUE(fs::is_symlink(outer));
  EXPECT_TRUE(fs::is_symlink(dir_ / "inner"));
  EXPECT_EQ(slurp(real), "through");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the file's own mode carried over
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);

  const auto dangling = dir_ / "dangling";
  fs::create_symlink("real/made", dangling);
  auto file = AtomicFile::open(dangling, {.keep_link = true});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->target(), dir_ / "real" / "made");
  ASSERT_TRUE(file->write("made"));
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(slurp(dir_ / "real" / "made"), "made");
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "inner", "link", "outer", "real"}));
}

TEST_F(AtomicWrite, CreateOnlyNeverOverwrites) {
  const auto target = dir_ / "ledger.json";
  auto first = create_file_atomically(target, "{}");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  std::ofstream(target, std::ios::trunc) << "progress";
  auto second = create_file_atomically(target, "{}");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(slurp(target), "progress");
  EXPECT_EQ(names(), std::vector<std::string>{"ledger.json"});

  auto r = create_file_atomically(dir_ / "missing" / "x", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + (dir_ / "missing" / "x").string());
}

// While alive, create_file_atomically meets a file system without hard links.
class NoHardLinks {
 public:
  explicit NoHardLinks(int err = EPERM) { fail_hard_links_for_testing(err); }
  ~NoHardLinks() { fail_hard_links_for_testing(0); }
  NoHardLinks(const NoHardLinks&) = delete;
  NoHardLinks& operator=(const NoHardLinks&) = delete;
};

// Each way of placing the file: a hard link, and every link failure that
// stands for a file system without hard links.
const std::vector<int> kLinkFailures = {0, EPERM, EOPNOTSUPP, ENOSYS};

TEST_F(AtomicWrite, CreateOnlySetsTheAskedModeExactlyAndFollowsNoLink) {
  // A umask that would take the owner's write bit and every group bit.
  struct Umask {
    mode_t saved = ::umask(0277);
    ~Umask() { ::umask(saved); }
  } umask;
  for (const int failure : kLinkFailures) {
    SCOPED_TRACE(failure);
    NoHardLinks links(failure);
    fs::remove_all(dir_);
    fs::create_directories(dir_);

    const auto key = dir_ / "credential.key";
    auto made = create_file_atomically(key, "k1", {.mode = 0600});
    ASSERT_TRUE(made) << made.error().chain();
    EXPECT_TRUE(*made);
    const auto shared = dir_ / "shared";
    ASSERT_TRUE(create_file_atomically(shared, "s", {.mode = 0640}).value_or(false));
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(key), "k1");

    // An existing file stays as it is, and so does a link, even one that
    // points nowhere: nothing is created at its destination.
    EXPECT_EQ(create_file_atomically(key, "k2", {.mode = 0600}), false);
    EXPECT_EQ(slurp(key), "k1");
    const auto dangling = dir_ / "dangling";
    fs::create_symlink(dir_ / "elsewhere", dangling);
    EXPECT_EQ(create_file_atomically(dangling, "x", {.mode = 0600}), false);
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    EXPECT_EQ(names(), (std::vector<std::string>{"credential.key", "dangling", "shared"}));
  }
}

TEST_F(AtomicWrite, CreateOnlyReportsALinkFailureThatIsNoFallback) {
  NoHardLinks links(EMLINK);
  const auto target = dir_ / "x";
  auto r = create_file_atomically(target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + target.string());
  ASSERT_EQ(r.error().causes().size(), 2u);
  EXPECT_EQ(r.error().causes()[0].rfind("link " + target.string() + ".tmp.", 0), 0u)
      << r.error().chain();
  EXPECT_TRUE(names().empty());
}

// Creators racing for one name: exactly one wins, round after round, and the
// file holds the winner's bytes whole; with hard links and without.
TEST_F(AtomicWrite, CreatorsRacingForOneNameLeaveTheWinnersFileWhole) {
  constexpr int kCreators = 6;
  constexpr int kRounds = 50;
  for (const int failure : {0, EPERM}) {
    SCOPED_TRACE(failure);
    NoHardLinks links(failure);
    for (int round = 0; round < kRounds; ++round) {
      const auto target = dir_ / ("race-" + std::to_string(failure) + "-" + std::to_string(round));
      std::vector<std::string> texts;
      for (int i = 0; i < kCreators; ++i)
        texts.push_back(std::string(4096 + i, static_cast<char>('a' + i)));
      std::vector<int> won(kCreators, -1);
      std::barrier start(kCreators);
      {
        std::vector<std::jthread> creators;
        for (int i = 0; i < kCreators; ++i)
          creators.emplace_back([&, i] {
            start.arrive_and_wait();
            auto made = create_file_atomically(target, texts[i], {.mode = 0600});
            won[i] = made ? (*made ? 1 : 0) : 2;
          });
      }
      ASSERT_EQ(std::count(won.begin(), won.end(), 2), 0);
      ASSERT_EQ(std::count(won.begin(), won.end(), 1), 1) << "round " << round;
      const auto winner = std::find(won.begin(), won.end(), 1) - won.begin();
      ASSERT_EQ(slurp(target), texts[winner]) << "round " << round;
    }
    for (const auto& name : names()) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace orv::util
