// A board store on a real board.db at schema head in a fresh temporary
// folder, for the store's tests: the migrated file, the open handle, and SQL
// run by hand to seed rows or read them back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_database.h"
#include "board/migrations.h"
#include "support/temp_dir.h"

namespace orv::testing {

class BoardStore {
 public:
  BoardStore() : path_(dir_.path() / "board.db") {
    board::migrate::BoardMigrateOptions options;
    options.init = true;
    auto report = board::migrate::run_migrations(path_, options);
    if (!report) ADD_FAILURE() << "migrate: " << report.error().chain();
    auto opened = board::BoardDatabase::open(path_);
    if (!opened) ADD_FAILURE() << "open: " << opened.error().chain();
    else store_.emplace(std::move(*opened));
  }

  board::BoardDatabase& db() { return *store_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Runs `sql` as a batch on the store's connection; a failure fails the test.
  void exec(std::string_view sql) {
    auto done = store_->with([&](db::Connection& c) { return c.execute_batch(sql); });
    if (!done) ADD_FAILURE() << sql << ": " << done.error().chain();
  }

  // The first column of every row of `sql` as text, "NULL" for a null.
  std::vector<std::string> texts(std::string_view sql) {
    std::vector<std::string> out;
    auto done = store_->with([&](db::Connection& c) -> Status {
      auto st = c.prepare(sql);
      if (!st) return fail(st.error());
      for (;;) {
        auto more = st->step();
        if (!more) return fail(more.error());
        if (!*more) return {};
        out.push_back(st->column_is_null(0) ? "NULL" : st->column_text(0));
      }
    });
    if (!done) ADD_FAILURE() << sql << ": " << done.error().chain();
    return out;
  }

  // The first column of the only row, or "<N rows>".
  std::string one(std::string_view sql) {
    auto rows = texts(sql);
    if (rows.size() != 1) return "<" + std::to_string(rows.size()) + " rows>";
    return rows.front();
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::optional<board::BoardDatabase> store_;
};

}  // namespace orv::testing
