/*
 * Answers batch questions about memory chunks by id: the importance each one counts with, and
 * where it came from. Both lookups pass their SQL in two halves to for_each_row, which puts one
 * mark per id between them and calls back for every row read, so the maps are filled inside the
 * callbacks.
 */
#include "memory/chunk_lookups.h"

namespace orv::memory::search {

// Three values give "?,?,?" (5 characters of the 6 reserved), and zero gives an empty string.
std::string placeholders(std::size_t count) {
  std::string out;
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
  for_each_row(conn,
               "SELECT id, COALESCE(importance, CASE WHEN COALESCE(pinned, 0) = 1 THEN 8 "
               "WHEN chunk_tag IN ('PREF','DECISION','USER','IDENTITY') THEN 7 ELSE 4 END) "
               "FROM memory_chunks WHERE id IN (",
               ")", ids, [&](db::Statement& st) {
                 auto id = st.read_text(0);
                 auto importance = st.read_int(1);
                 // A row whose id or importance cannot be read is left out, so callers see it like
                 // an unknown id.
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
