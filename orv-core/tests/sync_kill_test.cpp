// A syncing process killed with SIGKILL at seeded random points: after each
// kill every file's rows are wholly old or wholly new, and the next pass
// completes and leaves rows, watermarks and the full-text index in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "db/database.h"
#include "memory/chunker.h"
#include "support/kill_child.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "util/sha256.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCeiling = 600;  // the child's chunk ceiling

std::set<std::string> ids_of(const std::string& key, const std::string& text) {
  std::set<std::string> ids;
  for (const auto& c : memory::chunker::chunk_document(key, text, false, kCeiling)) ids.insert(c.id);
  return ids;
}

// The memory folder as the test last wrote it: key → text of each file.
class Folder {
 public:
  Folder(const fs::path& root, std::uint32_t seed) : root_(root), rng_(seed) {}

  void create(int files, int bullets) {
    for (int f = 0; f < files; ++f) {
      std::vector<std::string> lines;
      for (int b = 0; b < bullets; ++b) lines.push_back(bullet());
      put(key_of(f), lines);
    }
  }

  // Random edits to about half the files: bullets changed in place,
  // deleted and inserted, a file removed or a new one added now and then.
  void edit() {
    std::vector<std::string> keys;
    for (const auto& [k, _] : lines_) keys.push_back(k);
    for (const std::string& key : keys) {
      if (pick(2) == 0) continue;
      if (pick(25) == 0) {
        fs::remove(root_ / key);
        lines_.erase(key);
        continue;
      }
      auto lines = lines_[key];
      for (int n = 1 + pick(3); n > 0; --n) {
        const int op = pick(3);
        const std::size_t at = lines.empty() ? 0 : pick(static_cast<int>(lines.size()));
        if (op == 0 && !lines.empty())
          lines[at] = bullet();
        else if (op == 1 && !lines.empty())
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        else
          lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), bullet());
      }
      put(key, lines);
    }
    if (pick(4) == 0) put(key_of(next_file_++), {bullet(), bullet()});
  }

  std::map<std::string, std::string> texts() const {
    std::map<std::string, std::string> out;
    for (const auto& [k, lines] : lines_) out[k] = join(lines);
    return out;
  }

 private:
  static std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  }
  std::string key_of(int f) {
    next_file_ = std::max(next_file_, f + 1);
    return f % 3 == 0 ? "memory/2026-01-" + std::to_string(10 + f) + ".md"
                      : "memory/topic" + std::to_string(f % 3) + "/notes" + std::to_string(f) + ".md";
  }
  std::string bullet() {
    const std::string token = "tok" + std::to_string(serial_++) + "x";
    return "- " + token + " a remembered fact with some words" + (pick(4) == 0 ? "\n  Q: what is " + token + "?" : "");
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  void put(const std::string& key, const std::vector<std::string>& lines) {
    lines_[key] = lines;
    fs::create_directories((root_ / key).parent_path());
    std::ofstream(root_ / key, std::ios::binary | std::ios::trunc) << join(lines);
  }

  fs::path root_;
  std::mt19937 rng_;
  std::map<std::string, std::vector<std::string>> lines_;
  int serial_ = 0;
  int next_file_ = 0;
};

class SyncKill : public ::testing::Test {
 protected:
  fs::path root() const { return tmp.path() / "ws"; }
  fs::path db_path() const { return tmp.path() / "memory.db"; }

  // A child that has opened the database and is about to sync.
  Result<process::Child> start_pass() {
    return testing::start_announced({ORV_SYNC_CHILD_BIN, root().string(), db_path().string()});
  }

  // Runs a pass to its end and answers how long the pass itself took.
  Clock::duration complete() { return testing::run_to_end(start_pass()).took; }

  std::set<std::string> rows_of(db::Database& db, const std::string& key) {
    auto rows = testing::texts(db, "SELECT id FROM memory_chunks WHERE path = '" + key + "'");
    return {rows.begin(), rows.end()};
  }
  std::string watermark(db::Database& db, const std::string& key) {
    auto rows = testing::texts(db, "SELECT content_hash FROM memory_files WHERE path = '" + key + "'");
    return rows.empty() ? "" : rows[0];
  }

  // Each file's rows and watermark are those of its old text or of its new
  // one, never a mixture.
  void expect_whole(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    auto db = testing::open_core(db_path());
    std::set<std::string> keys;
    for (const auto& [k, _] : before) keys.insert(k);
    for (const auto& [k, _] : after) keys.insert(k);
    for (const std::string& key : keys) {
      const std::set<std::string> rows = rows_of(*db, key);
      const std::string mark = watermark(*db, key);
      auto state_of = [&](const std::map<std::string, std::string>& side) {
        auto it = side.find(key);
        if (it == side.end()) return std::pair{std::set<std::string>{}, std::string()};
        return std::pair{ids_of(key, it->second), util::sha256_hex(it->second)};
      };
      const auto old_state = state_of(before);
      const auto new_state = state_of(after);
      const bool is_old = rows == old_state.first && mark == old_state.second;
      const bool is_new = rows == new_state.first && mark == new_state.second;
      EXPECT_TRUE(is_old || is_new) << key << ": " << rows.size() << " rows, watermark " << mark;
    }
  }

  // After a completed pass: rows match the files, the index agrees with the
  // table and finds every chunk, no chunk is stored twice.
  void expect_in_step(const std::map<std::string, std::string>& files) {
    auto db = testing::open_core(db_path());
    std::size_t total = 0;
    for (const auto& [key, text] : files) {
      EXPECT_EQ(rows_of(*db, key), ids_of(key, text)) << key;
      EXPECT_EQ(watermark(*db, key), util::sha256_hex(text)) << key;
      total += ids_of(key, text).size();
    }
    EXPECT_EQ(testing::one(*db, "SELECT count(*) FROM memory_chunks"), std::to_string(total));
    EXPECT_EQ(testing::one(*db, "SELECT count(*) FROM (SELECT DISTINCT path, start_line FROM memory_chunks)"),
              std::to_string(total));
    EXPECT_EQ(testing::one(*db, "SELECT count(*) FROM memory_embeddings"), std::to_string(total));
    auto check = db->with([](db::Connection& c) {
      return c.execute_batch("INSERT INTO memory_fts(memory_fts, rank) VALUES('integrity-check', 1)");
    });
    EXPECT_TRUE(check) << check.error().chain();
    const std::regex token("tok[0-9]+x");
    for (const auto& row : testing::texts(*db, "SELECT rowid || ' ' || text FROM memory_chunks")) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(row, m, token)) << row;
      EXPECT_EQ(testing::texts(*db, "SELECT rowid FROM memory_fts WHERE memory_fts MATCH '" + m.str() + "'"),
                std::vector<std::string>{row.substr(0, row.find(' '))})
          << m.str();
    }
  }

  testing::TempDir tmp;
};

TEST_F(SyncKill, EveryKillLeavesFilesWholeAndTheNextPassCompletes) {
  Folder folder(root(), 20261219);
  folder.create(24, 25);
  complete();
  expect_in_step(folder.texts());

  // How long an edit pass takes: the kill delays are drawn across it.
  auto before = folder.texts();
  folder.edit();
  const auto span = complete();
  expect_in_step(folder.texts());

  // The kill delays are drawn across that pass's length.
  testing::KillDelays delays(span, 4242);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    before = folder.texts();
    folder.edit();
    const auto after = folder.texts();

    auto child = start_pass();
    ASSERT_TRUE(child) << child.error().chain();
    auto killed = delays.kill(*child);
    ASSERT_TRUE(killed) << killed.error().chain();

    expect_whole(before, after);
    complete();
    expect_in_step(after);
    if (HasFailure()) break;
  }
  // The delays span a whole pass, so most kills land inside one.
  EXPECT_GE(delays.interrupted(), 10);
}

}  // namespace
}  // namespace orv
