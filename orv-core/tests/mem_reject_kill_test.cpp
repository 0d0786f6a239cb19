// Memory files rewritten by a curating command killed with SIGKILL at seeded
// random points. After every kill each memory file holds its old text or its
// new one (a writer's leftover temporary file is no memory file), memory.db
// is sound, the receipt stands exactly when the rows went, the rows can only
// have gone once every file lost their lines, and the next sync of the
// memory folder brings no stripped line back. A rerun then ends where an
// uncut run ends.
//
// Each command is one `Pass`; another command that rewrites memory files
// adds its own pass and test beside the reject one.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/mem/correct.h"
#include "cli/mem/reject.h"
#include "db/database.h"
#include "memory/sync.h"
#include "support/kill_child.h"
#include "support/no_vector_embedder.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::copy_db;

constexpr int kFiles = 40;
constexpr int kKills = 24;
constexpr const char* kMarker = "rejectmarker";

// One command's work on the workspace and memory.db, run in the child, and
// how to recognise its effect in the store.
struct Pass {
  std::function<Status(const fs::path& workspace, const fs::path& memory_db)> run;
  // The command of the receipt it leaves.
  std::string receipt;
  // Rows of memory_chunks whose presence tells whether the pass committed:
  // all of them before it, none after.
  std::string removed_where;
};

// Every ".md" file below `root` by its "/"-separated relative path.
std::map<std::string, std::string> memory_files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    out[fs::relative(e.path(), root).generic_string()] = testing::read_file(e.path());
  }
  return out;
}

// Whether `rel` is a temporary file the atomic writer left for a file.
bool is_leftover(const std::string& rel) {
  static const std::regex temporary(R"(.+\.md\.tmp\.[0-9]+\.[0-9]+)");
  return std::regex_match(rel, temporary);
}

class MemoryRewriteKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ORT_DYLIB_PATH", "DEBUG", "ORV_PROJECT_PATH"})
      env_.set(name, nullptr);
    for (int n = 0; n < kFiles; ++n) {
      std::string text = fmt::format("# Chat {}\r\n\r\n", n);
      for (int line = 0; line < 6; ++line)
        text += line == 3 ? fmt::format("- {} line of chat {}\r\n", kMarker, n)
                          : fmt::format("- chat {} said fact number {}\r\n", n, line);
      tmp_.write(fs::path("pristine-ws/memory/imports/claude") / fmt::format("chat{}.md", n), text);
    }
    tmp_.write("pristine-ws/memory/2026-01-05.md",
               fmt::format("- native {} line stays\n", kMarker));
    auto db = db::Database::new_memory(pristine_db().string());
    ASSERT_TRUE(db) << db.error().chain();
    auto synced = memory::sync::sync_workspace(
        **db, pristine_ws(), memory::sync::SyncOptions(testing::no_vector_embedder()));
    ASSERT_TRUE(synced) << synced.error().chain();
  }

  fs::path pristine_ws() const { return tmp_.path() / "pristine-ws"; }
  fs::path pristine_db() const { return tmp_.path() / "pristine.db"; }
  fs::path ws() const { return tmp_.path() / "ws"; }
  fs::path work_db() const { return tmp_.path() / "memory.db"; }

  void reset() {
    fs::remove_all(ws());
    fs::copy(pristine_ws(), ws(), fs::copy_options::recursive);
    copy_db(pristine_db(), work_db());
  }

  // A forked child that says "start" on a pipe and runs the pass; its pid.
  pid_t start(const Pass& pass) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      (void)!::write(fds[1], "start\n", 6);
      const auto done = pass.run(ws(), work_db());
      ::_exit(done ? 0 : 3);
    }
    ::close(fds[1]);
    char buf[6];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 6);
    ::close(fds[0]);
    return pid;
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  std::int64_t receipt_rows(db::Database& db, const Pass& pass) {
    if (testing::one(
            db, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") == "0")
      return 0;
    return std::stoll(testing::one(
        db, fmt::format(
                "SELECT COALESCE(sum(rows), 0) FROM memory_removal_receipts WHERE command = '{}'",
                pass.receipt)));
  }
  std::int64_t removable(db::Database& db, const Pass& pass) {
    return std::stoll(
        testing::one(db, "SELECT count(*) FROM memory_chunks WHERE " + pass.removed_where));
  }

  // What a cut left, checked against the files before and after an uncut run.
  // Answers through `partial` whether the cut fell between two file
  // rewrites (some files new, others still old).
  void expect_sound_cut(const Pass& pass, const std::map<std::string, std::string>& old_files,
                        const std::map<std::string, std::string>& new_files, std::int64_t all,
                        bool& partial) {
    std::map<std::string, std::string> now;
    for (const auto& e : fs::recursive_directory_iterator(ws())) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), ws()).generic_string();
      if (is_leftover(rel)) continue;
      now[rel] = testing::read_file(e.path());
    }
    ASSERT_EQ(now.size(), old_files.size());
    bool all_new = true, some_new = false;
    for (const auto& [rel, bytes] : now) {
      const bool is_old = bytes == old_files.at(rel), is_new = bytes == new_files.at(rel);
      EXPECT_TRUE(is_old || is_new) << "half a file: " << rel << "\n" << bytes;
      all_new = all_new && is_new;
      some_new = some_new || (is_new && !is_old);
    }
    partial = some_new && !all_new;
    auto db = testing::open_core(work_db());
    EXPECT_EQ(testing::one(*db, "PRAGMA integrity_check"), "ok");
    const std::int64_t left = removable(*db, pass), receipted = receipt_rows(*db, pass);
    EXPECT_TRUE((left == all && receipted == 0) || (left == 0 && receipted == all))
        << left << " rows left, " << receipted << " receipted";
    if (left == 0) {
      EXPECT_TRUE(all_new) << "the rows went before every file lost its lines";
    }

    auto writer = db::Database::new_memory(work_db().string());
    ASSERT_TRUE(writer);
    auto synced = memory::sync::sync_workspace(
        **writer, ws(), memory::sync::SyncOptions(testing::no_vector_embedder()));
    ASSERT_TRUE(synced) << synced.error().chain();
    // Every file that lost its lines keeps them out of the store.
    for (const auto& [rel, bytes] : now) {
      if (bytes != new_files.at(rel) || bytes == old_files.at(rel)) continue;
      EXPECT_EQ(
          testing::one(
              *db, fmt::format("SELECT count(*) FROM memory_chunks WHERE path = 'memory/{}' AND {}",
                               rel.substr(7), pass.removed_where)),
          "0")
          << rel;
    }
  }

  // Kills the pass at random points and checks each cut, then a rerun.
  void kill_at_random_points(const Pass& pass, std::uint32_t seed) {
    reset();
    const auto old_files = memory_files(ws());
    std::int64_t all = 0;
    {
      auto db = testing::open_core(work_db());
      all = removable(*db, pass);
    }
    ASSERT_GE(all, kFiles);
    // Timed from the child's start signal, as the kills below are.
    const pid_t first = start(pass);
    const auto t0 = std::chrono::steady_clock::now();
    const int uncut = wait_for(first);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(uncut) && WEXITSTATUS(uncut) == 0) << uncut;
    const auto new_files = memory_files(ws());
    ASSERT_NE(new_files, old_files);
    {
      auto db = testing::open_core(work_db());
      ASSERT_EQ(removable(*db, pass), 0);
      ASSERT_EQ(receipt_rows(*db, pass), all);
    }

    testing::KillDelays delays(took, seed);
    int partial_cuts = 0;
    for (int kill = 0; kill < kKills; ++kill) {
      SCOPED_TRACE(fmt::format("kill {}", kill));
      reset();
      const pid_t pid = start(pass);
      std::this_thread::sleep_for(delays.draw());
      ::kill(pid, SIGKILL);
      const int status = wait_for(pid);
      delays.record(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      bool partial = false;
      ASSERT_NO_FATAL_FAILURE(expect_sound_cut(pass, old_files, new_files, all, partial));
      partial_cuts += partial;

      // A rerun finishes the work.
      const int rerun = wait_for(start(pass));
      ASSERT_TRUE(WIFEXITED(rerun) && WEXITSTATUS(rerun) == 0);
      EXPECT_EQ(memory_files(ws()), new_files);
      if (HasFailure()) break;
    }
    // The delays span a pass as long as the ones seen, so most kills cut
    // one, and some of them between the rewrites of two files.
    EXPECT_GE(delays.interrupted(), kKills / 2);
    EXPECT_GE(partial_cuts, 1);
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
};

TEST_F(MemoryRewriteKill, ACutRejectLeavesEachFileWholeAndTheRowsWithTheirReceipt) {
  const Pass reject{
      [](const fs::path& workspace, const fs::path& memory_db) {
        std::ostringstream out, err;
        return cli::mem::reject(memory_db, {kMarker, std::nullopt, false}, workspace, out, err);
      },
      "mem reject",
      fmt::format("text LIKE '%{}%' AND scope LIKE 'import:%'", kMarker),
  };
  kill_at_random_points(reject, 20260601u);
}


// `mem correct` cut at random points: the right fact is appended to the
// month's store file first (a file that only grows), then the import losers
// (the 8 newest marker chunks) go with their lines and the receipt in one
// transaction, their files stripped before it commits.
TEST_F(MemoryRewriteKill, ACutCorrectLeavesEachFileWholeAndTheLosersWithTheirReceipt) {
  // The store's project, model cache and time zone stay in the test's folder.
  fs::create_directories(tmp_.path() / ".orv");
  env_.set("ORV_PROJECT_PATH", tmp_.path().c_str());
  env_.set("ORV_MODEL_CACHE_DIR", (tmp_.path() / "models").c_str());
  env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
  const Pass correct{
      [](const fs::path& workspace, const fs::path& memory_db) {
        std::ostringstream out, err;
        return cli::mem::correct(memory_db, {"the chats were wrong about it", {kMarker}, std::nullopt, std::nullopt, false},
                                 workspace, out, err);
      },
      "mem correct", ""};
  // The memory files other than the store file, which a cut may leave with
  // or without the new entry.
  const auto curated = [&] {
    auto files = memory_files(ws());
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("memory/imports/mcp/"); });
    return files;
  };
  const auto marker_ids = [&] {
    auto db = testing::open_core(work_db());
    return testing::texts(*db, fmt::format("SELECT id FROM memory_chunks WHERE text LIKE '%{}%' AND scope LIKE "
                                           "'import:%' ORDER BY id", kMarker));
  };
  reset();
  const auto old_files = curated();
  const auto before = marker_ids();
  // Timed from the child's start signal, as the kills below are.
  const pid_t first = start(correct);
  const auto t0 = std::chrono::steady_clock::now();
  const int uncut = wait_for(first);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFEXITED(uncut) && WEXITSTATUS(uncut) == 0) << uncut;
  const auto new_files = curated();
  const auto after = marker_ids();
  ASSERT_EQ(before.size() - after.size(), 8u);

  testing::KillDelays delays(took, 20260602u);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    reset();
    const pid_t pid = start(correct);
    std::this_thread::sleep_for(delays.draw());
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    delays.record(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto now = curated();
    for (const auto& [rel, bytes] : now) {
      if (is_leftover(rel)) continue;
      EXPECT_TRUE(bytes == old_files.at(rel) || bytes == new_files.at(rel)) << "half a file: " << rel;
    }
    auto db = testing::open_core(work_db());
    EXPECT_EQ(testing::one(*db, "PRAGMA integrity_check"), "ok");
    const auto left = marker_ids();
    const std::int64_t receipted = receipt_rows(*db, correct);
    EXPECT_TRUE((left == before && receipted == 0) || (left == after && receipted == 8))
        << left.size() << " marker rows left, " << receipted << " receipted";
    if (left == after) {
      EXPECT_EQ(now, new_files) << "the rows went before every file lost its lines";
    }

    auto writer = db::Database::new_memory(work_db().string());
    ASSERT_TRUE(writer);
    auto synced =
        memory::sync::sync_workspace(**writer, ws(), memory::sync::SyncOptions(testing::no_vector_embedder()));
    ASSERT_TRUE(synced) << synced.error().chain();
    // A committed correction's lines stay out after the next sync.
    if (left == after) {
      EXPECT_EQ(marker_ids(), after);
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(delays.interrupted(), kKills / 2);
}

}  // namespace
}  // namespace orv
