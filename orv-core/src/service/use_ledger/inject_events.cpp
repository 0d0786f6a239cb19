// Reading inject events for the use ledger.
#include "use_ledger/inject_events.h"

#include "db/database.h"
#include "db/rows.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::use_ledger {

// Fetches the inject rows after a given id and decodes each into a struct whose last field is the
// list of chunk ids found in its meta JSON. read_inject_events binds the statement and collects
// the rows under the database handle, decode converts the columns one by one, and
// chunk_ids_of_meta interprets the last column. Odd JSON costs only that row's ids, while a column
// that cannot be read fails the whole batch.
std::vector<std::string> chunk_ids_of_meta(std::string_view meta) {
  auto parsed = util::parse_json(meta);
  if (!parsed || !parsed->is_object()) return {};
  auto it = parsed->find("chunk_ids");
  if (it == parsed->end() || !it->is_array()) return {};
  std::vector<std::string> ids;
  ids.reserve(it->size());
  for (auto& element : *it) {
    // One element that is not a text discards the ids already gathered, so ["a",7,"b"] gives no
    // ids rather than a and b.
    if (!element.is_string()) return {};
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

namespace {

Result<InjectEventRow> decode(const db::Statement& st) {
  InjectEventRow row;
  auto id = st.read_int(0);
  if (!id) return fail(id.error());
  row.id = *id;
  // Columns 1 to 4 follow the SELECT order of kInjectEventsSql, so a change to that order must be
  // repeated here.
  for (auto [column, field] : {std::pair{1, &row.turn_id}, std::pair{2, &row.lane},
                               std::pair{3, &row.source}, std::pair{4, &row.at}}) {
    auto text = st.read_text(column);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  auto meta = st.read_text(5);
  if (!meta) return fail(meta.error());
  row.chunk_ids = chunk_ids_of_meta(*meta);
  return row;
}

}  // namespace

Result<std::vector<InjectEventRow>> read_inject_events(db::Database& core, std::int64_t after_id,
                                                       std::int64_t limit) {
  return core.with([&](db::Connection& c) -> Result<std::vector<InjectEventRow>> {
    auto st = c.prepare(kInjectEventsSql);
    if (!st) return fail(st.error());
    if (auto bound = st->bind_all(after_id, limit); !bound) return fail(bound.error());
    return db::collect_rows(*st, decode);
  });
}

}  // namespace orv::use_ledger
