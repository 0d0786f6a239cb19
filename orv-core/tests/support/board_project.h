// A temporary project folder with a migrated board.db, for the end-to-end
// tests of the `board` verbs: the verbs run through the built orv-core in
// the folder, and SQL run by hand seeds rows or reads them back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {

class BoardProject {
 public:
  // Copies a board.db made once per test binary by `board migrate --init`.
  BoardProject() {
    std::error_code ec;
    std::filesystem::copy_file(migrated_board(), board_path(), ec);
    if (ec) ADD_FAILURE() << "copy board.db: " << ec.message();
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

  // Puts a migrated orv-core.db (made once per test binary by `orv-core
  // migrate`) into the project, for the verbs that read the core file.
  void add_core_file() const {
    std::error_code ec;
    std::filesystem::copy_file(migrated_core(), dir_.path() / "orv-core.db", ec);
    if (ec) ADD_FAILURE() << "copy orv-core.db: " << ec.message();
  }
  std::filesystem::path board_path() const { return dir_.path() / "board.db"; }

  // `orv-core board <args>` in the project folder.
  RunResult board(std::vector<std::string> args, RunOptions options = {}) const {
    args.insert(args.begin(), "board");
    RunOptions run = in_project(dir_.path());
    for (auto& e : options.env) run.env.push_back(std::move(e));
    if (options.cwd) run.cwd = options.cwd;
    run.input = std::move(options.input);
    return run_orv(args, run);
  }

  // A connection as the board's writers open one (foreign keys, trusted
  // schema), opened afresh for each call so it never holds a lock.
  void exec(std::string_view sql) const { testing::exec(*open(), sql); }
  std::vector<std::string> texts(std::string_view sql) const { return testing::texts(*open(), sql); }
  std::string one(std::string_view sql) const { return testing::one(*open(), sql); }

 private:
  db::DatabasePtr open() const {
    auto db = open_core(board_path());
    testing::exec(*db, "PRAGMA trusted_schema = ON");
    return db;
  }

  static std::filesystem::path migrated_core() {
    static TempDir seed;
    static const std::filesystem::path made = [] {
      RunResult r = run_orv({"migrate"}, in_project(seed.path()));
      EXPECT_EQ(r.code, 0) << r.err;
      return seed.path() / "orv-core.db";
    }();
    return made;
  }

  static std::filesystem::path migrated_board() {
    static TempDir seed;
    static const std::filesystem::path made = [] {
      RunResult r = run_orv({"board", "migrate", "--init"}, in_project(seed.path()));
      EXPECT_EQ(r.code, 0) << r.err;
      return seed.path() / "board.db";
    }();
    return made;
  }

  TempDir dir_;
};

}  // namespace orv::testing
