/*
 * Both lookups run through one helper that builds an IN list with a parameter mark per id, binds
 * the ids and passes each row to a callback that fills a map. Failures are not reported: the
 * caller gets a smaller or empty map and has to treat an absent id as unknown.
 */
#include "memory/chunk_lookups.h"

namespace orv::memory::search {

namespace {

// Prepares `head + marks + tail`, binds the ids in order and hands each row
// to `take`. Rows read before a stepping failure are kept.
template <class Take>
void for_each_row(db::Connection& conn, std::string_view head, std::string_view tail,
                  const std::vector<std::string>& ids, Take&& take) {
  // No ids means no statement at all, so the result stays empty.
  if (ids.empty()) return;
  std::string sql(head);
  sql += placeholders(ids.size());
  sql += tail;
  auto st = conn.prepare(sql);
  if (!st) return;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // SQL parameters count from 1, so ids[0] binds to 1. One failed bind gives up before any row
    // is read.
    if (!st->bind(static_cast<int>(i + 1), ids[i])) return;
  }
  for (;;) {
    auto row = st->step();
    // A stepping error and the normal end of the rows both stop here.
    if (!row || !*row) return;
    take(*st);
  }
}

}  // namespace

std::string placeholders(std::size_t count) {
  std::string out;
  // Two bytes per mark cover the commas too: count 3 gives "?,?,?", 5 bytes of the 6 reserved;
  // count 0 gives an empty string.
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

std::unordered_map<std::string, std::int64_t> chunk_importance(db::Connection& conn,
                                                               const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::int64_t> out;
  // COALESCE lets a stored importance win over the pin: a pinned row with importance 3 yields 3,
  // not 8.
  for_each_row(conn,
               "SELECT id, COALESCE(importance, CASE WHEN COALESCE(pinned, 0) = 1 THEN 8 "
               "WHEN chunk_tag IN ('PREF','DECISION','USER','IDENTITY') THEN 7 ELSE 4 END) "
               "FROM memory_chunks WHERE id IN (",
               ")", ids, [&](db::Statement& st) {
                 auto id = st.read_text(0);
                 auto importance = st.read_int(1);
                 if (id && importance) out.insert_or_assign(std::move(*id), *importance);
               });
  return out;
}

std::unordered_map<std::string, std::string> source_refs(db::Connection& conn,
                                                         const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::string> out;
  for_each_row(conn, "SELECT id, source_ref FROM memory_chunks WHERE id IN (",
               ") AND source_ref IS NOT NULL AND source_ref != ''", ids, [&](db::Statement& st) {
                 auto id = st.read_text(0);
                 auto ref = st.read_text(1);
                 if (id && ref) out.insert_or_assign(std::move(*id), std::move(*ref));
               });
  return out;
}

}  // namespace orv::memory::search
