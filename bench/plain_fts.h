// The keyword benchmarks' floor: a plain FTS5 table of memory.db's chunk
// texts (`plain`, one column, the same rowids), asked with orv's own match
// expression as the keyword leg narrows it to the text column, bm25 over the
// same candidate pool, the first k rows with their texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "memory/fts_leg.h"
#include "sqlite/sqlite.h"

namespace orv_bench {

[[noreturn]] inline void plain_fts_die(const std::string& what) {
  std::fprintf(stderr, "plain FTS5: %s\n", what.c_str());
  std::exit(1);
}

// Fills `plain_db`'s table from the chunk texts of `memory_db`.
inline void copy_into_plain_fts(const std::filesystem::path& memory_db, const std::filesystem::path& plain_db) {
  auto conn = orv::sqlite::Connection::open(plain_db.string(), orv::sqlite::kReadWrite | orv::sqlite::kCreate);
  if (!conn) plain_fts_die("open " + plain_db.string() + ": " + conn.error().chain());
  auto done = conn->execute_batch(
      "PRAGMA synchronous = OFF;"
      "CREATE VIRTUAL TABLE plain USING fts5(text);"
      "ATTACH DATABASE '" + memory_db.string() + "' AS m;"
      "BEGIN;"
      "INSERT INTO plain(rowid, text) SELECT rowid, text FROM m.memory_chunks ORDER BY rowid;"
      "COMMIT;"
      "DETACH DATABASE m;");
  if (!done) plain_fts_die("fill " + plain_db.string() + ": " + done.error().chain());
}

class PlainFts {
 public:
  explicit PlainFts(const std::filesystem::path& path) {
    auto conn = orv::sqlite::Connection::open(path.string(), orv::sqlite::kReadOnly);
    if (!conn) plain_fts_die("open " + path.string() + ": " + conn.error().chain());
    conn_ = std::move(*conn);
    auto st = conn_.prepare("SELECT rowid, text FROM plain WHERE plain MATCH ?1 ORDER BY rank LIMIT ?2");
    if (!st) plain_fts_die("prepare: " + st.error().chain());
    st_ = std::move(*st);
  }

  // Calls `row(rowid, text)` for each of the first k hits; returns how many.
  template <class Row>
  std::size_t search(std::string_view query, std::size_t k, Row row) {
    const std::string expr = orv::memory::search::fts_query_terms(query);
    if (expr.empty()) return 0;
    (void)st_.reset();
    const auto pool = static_cast<std::int64_t>(std::max<std::size_t>(500, 4 * k));
    if (auto b = st_.bind_all("text : (" + expr + ")", pool); !b) plain_fts_die(b.error().chain());
    std::size_t n = 0;
    while (n < k) {
      auto step = st_.step();
      if (!step) plain_fts_die("step: " + step.error().chain());
      if (!*step) break;
      row(st_.column_int(0), st_.column_text(1));  // the text is read, as orv reads it
      ++n;
    }
    (void)st_.reset();
    return n;
  }

 private:
  orv::sqlite::Connection conn_;
  orv::sqlite::Statement st_;  // declared after the connection: finalized first
};

}  // namespace orv_bench
