// Candidate rows for the chunk scan's hits.
#include "memory/recall_candidates.h"

#include <unordered_map>

#include "memory/chunk_lookups.h"
#include "memory/fts_leg.h"
#include "sqlite/sqlite.h"

namespace orv::memory::search {

namespace {

// The value read_row wants in the recency column; an INTEGER, TEXT or NULL there makes the row
// unreadable.
constexpr int kFloatClass = 2;  // SQLite's storage class of a REAL

// read_row fills this by position, so the field order matters: project_id comes before pinned here
// although the SELECT returns pinned (column 7) ahead of the project (column 8).
struct Row {
  std::string path, text;
  double recency_days = 0;
  std::string scope;
  std::optional<std::string> chunk_tag, created_at, project_id;
  bool pinned = false;
};

// The row's fields, or nothing when one cannot be read as its type.
std::optional<std::pair<std::string, Row>> read_row(const sqlite::Statement& st) {
  auto id = st.read_text(0);
  auto path = st.read_text(1);
  auto text = st.read_text(2);
  auto scope = st.read_text(4);
  auto tag = st.read_optional_text(5);
  auto date = st.read_optional_text(6);
  auto pinned = st.read_int(7);
  auto project = st.read_optional_text(8);
  // Each optional text column has two layers: the outer one is empty when the read failed, the
  // inner one when the column is NULL. Only a failed read rejects the row. The recency is checked
  // by storage class because SQLite would quietly convert another type to a double.
  if (!id || !path || !text || st.column_type(3) != kFloatClass || !scope || !tag || !date || !pinned || !project)
    return std::nullopt;
  return std::pair{std::move(*id), Row{std::move(*path), std::move(*text), st.column_double(3), std::move(*scope),
                                       std::move(*tag), std::move(*date), std::move(*project), *pinned != 0}};
}

}  // namespace

Result<std::vector<VectorCandidate>> recall_candidates(sqlite::Connection& conn, std::span<const VectorHit> hits,
                                                       bool include_archived) {
  std::vector<VectorCandidate> out;
  if (hits.empty()) return out;

  // One placeholder per hit, bound below from index 1 in hit order; a repeated id just takes a
  // second placeholder.
  auto st = conn.prepare(leg_chunk_select("mc.id IN (" + placeholders(hits.size()) + ")", include_archived));
  if (!st) return fail(st.error());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (auto b = st->bind(static_cast<int>(i + 1), hits[i].chunk_id); !b) return fail(b.error());
  }
  // Keyed by chunk id, because an IN list says nothing about the order in which rows arrive; the
  // loop over the hits restores it.
  std::unordered_map<std::string, Row> rows;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    if (auto row = read_row(*st)) rows.insert(std::move(*row));
  }

  for (const VectorHit& hit : hits) {
    // Taking the node out of the map lets its strings be moved, and makes a later hit with the
    // same id find nothing, so the first hit's score and vector win.
    auto node = rows.extract(hit.chunk_id);
    if (node.empty()) continue;
    Row& r = node.mapped();
    out.push_back(VectorCandidate{hit.chunk_id, std::move(r.path), std::move(r.text), hit.score, hit.vector,
                                  r.recency_days, std::move(r.scope), std::move(r.chunk_tag),
                                  std::move(r.created_at), r.pinned, std::move(r.project_id)});
  }
  return out;
}

}  // namespace orv::memory::search
