// open_board: where it finds board.db and the core and memory files beside
// it, read through the schemas it attaches.
#include "cli/board_cmd/frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::cli::board {
namespace {

namespace fs = std::filesystem;
using orv::testing::EnvGuard;
using orv::testing::TempDir;

void make_sqlite_file(const fs::path& path, std::string_view sql) {
  auto c = db::Connection::open(path.string(), db::kReadWrite | db::kCreate);
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_TRUE(c->execute_batch(sql));
}

// A one-row table `marker` holding `text`, in a core and a memory file.
void make_siblings(const fs::path& folder, std::string_view text) {
  const std::string insert =
      "CREATE TABLE marker (x TEXT); INSERT INTO marker VALUES ('" + std::string(text) + "');";
  make_sqlite_file(folder / "orv-core.db", insert);
  make_sqlite_file(folder / "memory.db", insert);
}

// "<schema>=<marker>" for each attached schema, by name ("main=" for the
// board file itself).
std::string markers(orv::board::BoardDatabase& db) {
  auto read = db.with([](db::Connection& c) -> Result<std::string> {
    auto names = orv::board::collect_rows(c, "SELECT name FROM pragma_database_list ORDER BY name",
                                          orv::board::read_first_text);
    if (!names) return fail(names.error());
    std::string out;
    for (const auto& name : *names) {
      std::string marker;
      if (name != "main") {
        auto x = orv::board::one_row(c, "SELECT x FROM " + name + ".marker",
                                     orv::board::read_first_text);
        if (!x) return fail(x.error());
        marker = *x;
      }
      out += (out.empty() ? "" : " ") + name + "=" + marker;
    }
    return out;
  });
  return read ? *read : read.error().chain();
}

// Moves the working folder for the scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& to) : was_(fs::current_path()) { fs::current_path(to); }
  ~InFolder() { fs::current_path(was_); }

 private:
  fs::path was_;
};

TEST(BoardOpen, SiblingFilesComeFromTheProjectFolderOrTheWorkingFolder) {
  TempDir board_home, work, project;
  const fs::path board = board_home.path() / "board.db";
  make_sqlite_file(board, "CREATE TABLE t (x)");
  // Beside the board file: never taken from there.
  make_siblings(board_home.path(), "beside");
  make_siblings(work.path(), "working");
  make_siblings(project.path(), "project");
  InFolder in(work.path());

  EnvGuard env;
  env.set("ORV_BOARD_DB", board.c_str());
  env.set("ORV_PROJECT_PATH", nullptr);
  auto from_work = open_board();
  ASSERT_TRUE(from_work) << from_work.error().chain();
  EXPECT_EQ(markers(*from_work), "core=working main= mem=working");

  env.set("ORV_PROJECT_PATH", project.path().c_str());
  auto from_project = open_board();
  ASSERT_TRUE(from_project) << from_project.error().chain();
  EXPECT_EQ(markers(*from_project), "core=project main= mem=project");

  // A project folder without them: nothing attached, and no file made.
  TempDir empty;
  env.set("ORV_PROJECT_PATH", empty.path().c_str());
  auto bare = open_board();
  ASSERT_TRUE(bare) << bare.error().chain();
  EXPECT_EQ(markers(*bare), "main=");
  EXPECT_EQ(empty.listing(), std::vector<std::string>{});

  env.set("ORV_BOARD_DB", (work.path() / "missing.db").c_str());
  auto missing = open_board();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "board.db not found at " +
                                         (work.path() / "missing.db").string() +
                                         "; run `./do board migrate --init` first");
  EXPECT_FALSE(fs::exists(work.path() / "missing.db"));
}

}  // namespace
}  // namespace orv::cli::board
