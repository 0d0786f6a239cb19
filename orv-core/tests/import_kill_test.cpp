// A workspace import of sixty notes killed with SIGKILL at seeded random
// points. After every kill each imported file is whole (a writer's leftover
// temporary file is no imported file), nothing lies outside the import
// folder, no chunk names a file that is not there, the job row is absent or
// "running" (or "done" with every file), and memory.db passes its integrity
// check. A rerun then ends "done" with the files and rows of a run that was
// never cut.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/import/workspace.h"
#include "programs/kill_test_embedder.h"
#include "support/kill_child.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using orv::testing::copy_db;

namespace fs = std::filesystem;

constexpr int kNotes = 58;  // below memory/, beside MEMORY.md and USER.md
constexpr int kKills = 24;
constexpr const char* kImportFolder = "memory/imports/openclaw/agent-home/";

// Every entry below `root` that is not a folder, by its "/"-separated path
// relative to `root`: a file's bytes, a link's "-> target".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (!e.is_directory()) {
      out[rel] = testing::read_file(e.path());
    }
  }
  return out;
}

// Whether `rel` is a temporary file the atomic writer left for one of the
// `files`: "{name}.tmp.{pid}.{seq}" beside it.
bool is_leftover_of(const std::string& rel, const std::map<std::string, std::string>& files) {
  static const std::regex temporary(R"((.+)\.tmp\.[0-9]+\.[0-9]+)");
  std::smatch m;
  return std::regex_match(rel, m, temporary) && files.contains(m[1].str());
}

// What an import leaves in memory.db, without its clock times.
std::vector<std::string> rows(const fs::path& file) {
  auto db = testing::open_core(file);
  std::vector<std::string> out;
  for (const char* sql :
       {"SELECT 'job ' || id || '|' || source || '|' || status || '|' || conv_count || '|' || "
        "msg_count || '|' || meta FROM import_jobs ORDER BY id",
        "SELECT 'chunk ' || id || '|' || path || '|' || start_line || '|' || end_line || '|' || "
        "hash || '|' || model || '|' || IFNULL(scope, '-') FROM memory_chunks ORDER BY id",
        "SELECT 'vector ' || chunk_id || '|' || hex(embedding) FROM memory_embeddings ORDER BY "
        "chunk_id"})
    for (auto& row : testing::texts(*db, sql)) out.push_back(std::move(row));
  return out;
}

// One note of 4 to 14 KB: a heading and four paragraphs, each opened by a
// token of its own, so that a file cut short loses a known tail.
std::string note(int n) {
  std::string text = fmt::format("# Notes {}\n\n", n);
  const int sentences = 20 + (n % 8) * 8;
  for (int p = 0; p < 4; ++p) {
    text += fmt::format("tok{}x{}", n, p);
    for (int s = 0; s < sentences; ++s)
      text += fmt::format(" The assistant remembered fact {} of note {}.", s, n);
    text += "\n\n";
  }
  return text;
}

class ImportKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ORT_DYLIB_PATH", "DEBUG", "ORV_IMPORT_MAX_FILE_BYTES",
                             "ORV_IMPORT_MAX_TOTAL_BYTES", "ORV_IMPORT_MAX_ENTRIES"})
      env_.set(name, nullptr);
    env_.set("HOME", tmp_.path().c_str());
    env_.set("ORV_MEMORY_ROOT", workspace().c_str());
    tmp_.write("agent-home/MEMORY.md", "# Memory\n\n- prefers tea to coffee\n- works on orv\n");
    tmp_.write("agent-home/USER.md", "# User\n\n- lives by the sea\n");
    for (int n = 0; n < kNotes; ++n)
      tmp_.write(fmt::format("agent-home/memory/{}/note{}.md", n % 2 ? "topics" : "daily", n),
                 note(n));
    auto db = db::Database::new_memory(pristine().string());
    ASSERT_TRUE(db) << db.error().chain();
  }

  fs::path source() const { return tmp_.path() / "agent-home"; }
  fs::path workspace() const { return tmp_.path() / "ws"; }
  fs::path pristine() const { return tmp_.path() / "pristine.db"; }
  fs::path work() const { return tmp_.path() / "memory.db"; }

  // A fresh workspace and the pristine memory.db.
  void reset() {
    fs::remove_all(workspace());
    fs::create_directories(workspace());
    copy_db(pristine(), work());
  }

  Result<process::Child> start() {
    return testing::start_announced(
        {ORV_IMPORT_CHILD_BIN, workspace().string(), work().string(), source().string()});
  }

  // The import run again in this process, as a person reruns it.
  void rerun() {
    auto db = db::Database::new_memory(work().string());
    ASSERT_TRUE(db) << db.error().chain();
    // The child's embedder: small vectors, chunks of up to 1 MiB.
    memory::sync::Embedder embedder = testing::kill_test_embedder(std::size_t{1} << 20);
    auto report = memory::import::import_workspace(**db, workspace(), source(), false,
                                                   memory::import::WorkspaceSeams{{&embedder}});
    ASSERT_TRUE(report) << report.error().chain();
  }

  // What a cut run left: every file whole and inside the import folder,
  // every chunk of a file that is there, the job absent or "running" or
  // "done" with every file, and a sound database.
  void expect_sound_cut(const std::map<std::string, std::string>& full, const std::string& err) {
    std::set<std::string> present;
    for (const auto& [rel, bytes] : tree(workspace())) {
      if (is_leftover_of(rel, full)) continue;
      const auto it = full.find(rel);
      if (it == full.end()) {
        ADD_FAILURE() << "not a file of the import: " << rel << "\n" << err;
        continue;
      }
      EXPECT_TRUE(bytes == it->second)
          << "half a file: " << rel << " holds " << bytes.size() << " of " << it->second.size()
          << " bytes\n"
          << err;
      present.insert(rel);
    }

    auto db = testing::open_core(work());
    EXPECT_EQ(testing::one(*db, "PRAGMA integrity_check"), "ok");
    for (const auto& path : testing::texts(*db, "SELECT DISTINCT path FROM memory_chunks"))
      EXPECT_TRUE(present.contains(path)) << "chunks of a file not written: " << path;
    const auto status = testing::texts(*db, "SELECT status FROM import_jobs");
    ASSERT_LE(status.size(), 1u);
    if (status.empty()) return;
    EXPECT_TRUE(status[0] == "running" || status[0] == "done") << status[0];
    if (status[0] == "done") {
      EXPECT_EQ(present.size(), full.size()) << "the job is done with files missing\n" << err;
    }
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
};

TEST_F(ImportKill, AKilledImportLeavesWholeFilesAndARerunEndsDone) {
  reset();
  const auto run = testing::run_to_end(start());
  ASSERT_TRUE(run.out) << "the uncut import";
  EXPECT_TRUE(run.out->starts_with("import openclaw: 60 file(s), ")) << *run.out;
  EXPECT_NE(run.out->find(", 0 skipped, 0 flagged [job openclaw-"), std::string::npos) << *run.out;
  const auto full = tree(workspace());
  const auto done = rows(work());
  // The uncut run wrote every note whole, below the import folder only.
  ASSERT_EQ(full.size(), static_cast<std::size_t>(kNotes + 2));
  for (const auto& [rel, bytes] : full) EXPECT_TRUE(rel.starts_with(kImportFolder)) << rel;
  for (int n = 0; n < kNotes; ++n) {
    const std::string rel = fmt::format("{}memory/{}/note{}.md", kImportFolder,
                                        n % 2 ? "topics" : "daily", n);
    ASSERT_TRUE(full.contains(rel)) << rel;
    EXPECT_NE(full.at(rel).find(fmt::format("tok{}x3 ", n)), std::string::npos) << rel;
  }
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(done[0].starts_with("job openclaw-")) << done[0];
  EXPECT_NE(done[0].find("|done|"), std::string::npos) << done[0];

  testing::KillDelays delays(run.took, 20260517u);
  int running = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    reset();
    auto child = start();
    ASSERT_TRUE(child) << child.error().chain();
    std::string err;
    auto killed = delays.kill(*child, &err);
    ASSERT_TRUE(killed) << killed.error().chain();

    ASSERT_NO_FATAL_FAILURE(expect_sound_cut(full, err));
    running += *killed && testing::texts(*testing::open_core(work()),
                                         "SELECT status FROM import_jobs") ==
                              std::vector<std::string>{"running"};

    ASSERT_NO_FATAL_FAILURE(rerun());
    EXPECT_TRUE(tree(workspace()) == full) << "the rerun's files differ from the uncut run's";
    EXPECT_EQ(rows(work()), done);
    if (HasFailure()) break;
  }
  // The delays span a whole import, so most kills cut one, and some of
  // those leave the job running.
  EXPECT_GE(delays.interrupted(), kKills / 2);
  EXPECT_GE(running, 1);
}

}  // namespace
}  // namespace orv
