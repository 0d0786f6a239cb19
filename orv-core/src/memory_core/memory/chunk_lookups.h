// Batch lookups of facts the search legs do not carry, one statement for a
// whole candidate list: each chunk's importance and its source reference.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.h"

namespace orv::memory::search {

// Stored importance, else 8 pinned, 7 for PREF/DECISION/USER/IDENTITY, else 4.
// Unknown ids are absent; a statement that cannot be built gives an empty map.
std::unordered_map<std::string, std::int64_t> chunk_importance(db::Connection& conn,
                                                               const std::vector<std::string>& ids);

// Non-empty source references only; same failure rules as chunk_importance.
std::unordered_map<std::string, std::string> source_refs(db::Connection& conn,
                                                         const std::vector<std::string>& ids);

// "?,?,…,?" with one mark per value.
std::string placeholders(std::size_t count);

// Prepares `head + marks + tail`, binds the ids in order and hands each row
// to `take`. Rows read before a stepping failure are kept; nothing runs for
// no ids.
template <class Take>
void for_each_row(db::Connection& conn, std::string_view head, std::string_view tail,
                  std::span<const std::string> ids, Take&& take) {
  if (ids.empty()) return;
  std::string sql(head);
  sql += placeholders(ids.size());
  sql += tail;
  auto st = conn.prepare(sql);
  if (!st) return;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!st->bind(static_cast<int>(i + 1), ids[i])) return;
  }
  for (;;) {
    auto row = st->step();
    if (!row || !*row) return;
    take(*st);
  }
}

}  // namespace orv::memory::search
