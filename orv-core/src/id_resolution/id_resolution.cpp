// id_mappings reads. The values are checked by storage class, so a number or
// blob that slipped into a text column is an error rather than a silent
// conversion.
#include "id_resolution/id_resolution.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>

#include "db/database.h"
#include "util/text.h"

namespace orv::id_resolution {
namespace {

// Loads the id mappings of one server, sorted by entity type and then name. The query runs on the
// raw SQLite handle inside the database's `with`, and each column goes through a strict check of
// storage class and UTF-8. One bad value or failed step makes the whole load fail, so a caller
// never gets a partial list.
constexpr const char* kSelect =
    "SELECT entity_type, name, mapped_id FROM id_mappings WHERE server_name = ?1 "
    "ORDER BY entity_type, name";

// Lets a unique_ptr finalize the statement on each way out of the read, including the early error
// returns.
struct Finalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
    default: return "Text";
  }
}

// The type has to be read before the text, since SQLite leaves it undefined after a conversion. An
// integer in the second column gives "Invalid column type Integer at index: 1, name: name".
Result<std::string> text_column(sqlite3_stmt* st, int col) {
  const int type = sqlite3_column_type(st, col);
  const char* name = sqlite3_column_name(st, col);
  if (type != SQLITE_TEXT) {
    return fail(Error(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type),
                                  col, name ? name : ""),
                      SQLITE_MISMATCH));
  }
  // The text is fetched before its byte count, the order SQLite asks for. Building from the count
  // keeps embedded zero bytes.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  std::string text(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(st, col)) : 0);
  if (!util::is_valid_utf8(text)) {
    return fail(Error(fmt::format("Invalid UTF-8 text at index: {}, name: {}", col, name ? name : ""),
                      SQLITE_MISMATCH));
  }
  return text;
}

Result<std::vector<IdMapping>> select_mappings(db::Connection& c, std::string_view server_name) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(c.raw(), kSelect, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(c.last_error());
  }
  std::unique_ptr<sqlite3_stmt, Finalize> st(raw);
  if (sqlite3_bind_text(st.get(), 1, server_name.data(), static_cast<int>(server_name.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return fail(c.last_error());
  }
  std::vector<IdMapping> out;
  for (;;) {
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return fail(c.last_error());
    IdMapping m;
    // The order of these pointers must match the column order in kSelect.
    std::string* fields[] = {&m.entity_type, &m.name, &m.mapped_id};
    for (int col = 0; col < 3; ++col) {
      auto value = text_column(st.get(), col);
      if (!value) return fail(value.error());
      *fields[col] = std::move(*value);
    }
    out.push_back(std::move(m));
  }
}

}  // namespace

Result<std::vector<IdMapping>> load_mappings(db::Database& db, std::string_view server_name) {
  return db.with([&](db::Connection& c) { return select_mappings(c, server_name); });
}

}  // namespace orv::id_resolution
