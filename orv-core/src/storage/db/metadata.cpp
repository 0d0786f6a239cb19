// Reads and writes of the metadata table.
#include "db/metadata.h"

#include <fmt/format.h>

#include "db/database.h"
#include "sqlite/sqlite.h"

namespace orv::db {

// Serves values of a key/value table at three depths: a prepared statement, an open connection and
// a file path. The path forms open the file and reach its connection through with(). Reads run
// down into this lookup, whose detailed errors the two outer readers flatten to nullopt.
Result<std::string> metadata_lookup(sqlite::Statement& stmt, std::string_view key) {
  // Declared ahead of the first check, so its destructor runs on each return. The text from
  // read_text(0) is built before that reset, which would otherwise end the row.
  struct Reset {
    sqlite::Statement& s;
    ~Reset() { (void)s.reset(); }
  } reset{stmt};
  if (const int n = stmt.parameter_count(); n != 1)
    return fail(fmt::format("metadata lookup takes one parameter, not {}", n));
  if (auto bound = stmt.bind(1, key); !bound) return fail(bound.error());
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(fmt::format("no metadata row for {}", key));
  return stmt.read_text(0);
}

std::optional<std::string> metadata_text(sqlite::Connection& c, std::string_view key) {
  auto st = c.prepare("SELECT value FROM metadata WHERE key = ?1");
  if (!st) return std::nullopt;
  auto text = metadata_lookup(*st, key);
  if (!text) return std::nullopt;
  return *std::move(text);
}

std::optional<std::string> get_metadata(const std::filesystem::path& db_path, std::string_view key) {
  auto c = Database::open_existing(db_path.string());
  if (!c) return std::nullopt;
  return (*c)->with([&](sqlite::Connection& conn) { return metadata_text(conn, key); });
}

void set_metadata(const std::filesystem::path& db_path, std::string_view key,
                  std::string_view value) {
  auto c = Database::open_existing(db_path.string());
  if (!c) return;
  (void)(*c)->with([&](sqlite::Connection& conn) {
    return conn.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)", key, value);
  });
}

}  // namespace orv::db
