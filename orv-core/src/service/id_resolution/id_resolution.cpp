// id_mappings reads. The values are checked by storage class, so a number or
// blob that slipped into a text column is an error rather than a silent
// conversion.
#include "id_resolution/id_resolution.h"

#include "db/database.h"
#include "sqlite/sqlite.h"

namespace orv::id_resolution {
namespace {

constexpr std::string_view kSelect =
    "SELECT entity_type, name, mapped_id FROM id_mappings WHERE server_name = ?1 "
    "ORDER BY entity_type, name";

Result<std::vector<IdMapping>> select_mappings(sqlite::Connection& c,
                                               std::string_view server_name) {
  auto st = c.prepare(kSelect);
  if (!st) return fail(st.error());
  if (auto bound = st->bind(1, server_name); !bound) return fail(bound.error());
  std::vector<IdMapping> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    IdMapping m;
    std::string* fields[] = {&m.entity_type, &m.name, &m.mapped_id};
    for (int col = 0; col < 3; ++col) {
      auto value = st->read_text(col);
      if (!value) return fail(value.error());
      *fields[col] = *std::move(value);
    }
    out.push_back(std::move(m));
  }
}

}  // namespace

Result<std::vector<IdMapping>> load_mappings(db::Database& db, std::string_view server_name) {
  return db.with([&](db::Connection& c) { return select_mappings(c, server_name); });
}

}  // namespace orv::id_resolution
