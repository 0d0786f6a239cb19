// Reading a database file the way another process would while the programs
// under test keep it open: a read-only connection of its own per query,
// waiting up to 5 s for a writer. Each column comes back as text ("NULL"
// for null); an unreadable file or query gives no rows.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orv::testing {

inline std::vector<std::vector<std::string>> rows_of(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = sqlite3_column_text(st, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Each row's columns joined by "|".
inline std::vector<std::string> joined_rows_of(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : rows_of(file, sql)) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i];
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace orv::testing
