// Opening the board store, and the helpers its statements share.
#include "board/board_database.h"

#include <system_error>

#include <fmt/format.h>

#include "db/busy_retry.h"

namespace orv::board {

namespace {

// The path as SQLite's ATTACH takes it inside single quotes.
std::string quoted_path(const std::filesystem::path& path) {
  std::string out;
  for (char ch : path.string()) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// A file that is there but cannot be attached is left out: the board works
// without the core and memory files.
void attach_when_present(db::Connection& c, const std::optional<std::filesystem::path>& path,
                         std::string_view schema) {
  if (!path || !file_exists(*path)) return;
  (void)c.execute_batch(fmt::format("ATTACH DATABASE '{}' AS {}", quoted_path(*path), schema));
}

}  // namespace

Result<BoardDatabase> BoardDatabase::open(const std::filesystem::path& board_path,
                                          const std::optional<std::filesystem::path>& core_path,
                                          const std::optional<std::filesystem::path>& memory_path) {
  const std::string shown = board_path.string();
  auto opened = [&]() -> Result<db::Connection> {
    if (shown.find('\0') != std::string::npos)
      return fail(Error("path contains a NUL character", 0));
    return db::Connection::open(shown, db::kReadWrite | db::kCreate | db::kUri | db::kNoMutex);
  }();
  if (!opened) return fail(opened.error().context("open board.db at " + shown));
  db::Connection c = std::move(*opened);
  c.set_busy_timeout(5000);

  // The values the two pragmas answer are not looked at.
  if (auto wal = db::switch_to_wal(c); !wal) return fail(wal.error());
  if (auto wait = one_row(c, "PRAGMA busy_timeout = 5000",
                                [](const db::Statement& st) { return column_int(st, 0); }); !wait) return fail(wait.error());
  // The full-text triggers on `tasks` need a trusted schema.
  if (auto s = c.execute_batch("PRAGMA foreign_keys = ON;\nPRAGMA trusted_schema = ON;"); !s)
    return fail(s.error());
  attach_when_present(c, core_path, "core");
  attach_when_present(c, memory_path, "mem");
  return BoardDatabase(std::make_shared<db::Database>(std::move(c)));
}

Error parameter_count_error(int got, int needed) {
  return Error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got, needed),
               sqlite::kRangeCode);
}

Result<std::string> read_first_text(const db::Statement& st) { return column_text(st, 0); }

Result<std::pair<std::string, std::int64_t>> read_text_and_count(const db::Statement& st) {
  auto name = column_text(st, 0);
  if (!name) return fail(name.error());
  auto count = column_int(st, 1);
  if (!count) return fail(count.error());
  return std::pair(std::move(*name), *count);
}

}  // namespace orv::board
