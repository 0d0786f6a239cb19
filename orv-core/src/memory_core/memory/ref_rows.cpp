// Unresolved rows of memory_refs: reading them back and filling in the
// targets that can be found now.
#include "db/database.h"
#include "memory/refs.h"

namespace orv::memory::refs {

// Columns are read by position, so a statement passed in must yield chunk_id, offset, kind and raw
// in that order. A row with an unreadable column or an unknown kind is passed over and reading
// goes on, but a failed step ends it; rows already given to the callback are not taken back.
Status read_ref_rows(sqlite::Statement& rows, const std::function<void(RefRow)>& each) {
  for (;;) {
    auto more = rows.step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    auto chunk_id = rows.read_text(0);
    auto offset = rows.read_int(1);
    auto kind = rows.read_text(2);
    auto raw = rows.read_text(3);
    if (!chunk_id || !offset || !kind || !raw) continue;
    if (auto row = parse_ref_row(*chunk_id, *offset, *kind, *raw)) each(std::move(*row));
  }
}

Result<RefreshCounts> refresh_unresolved(db::Database& db, const std::filesystem::path& workspace,
                                         std::uint64_t limit) {
  std::vector<RefRow> rows;
  auto read = db.with([&](sqlite::Connection& c) -> Status {
    // With more unresolved rows than the limit, a fixed order could return the same unresolvable
    // rows on each call; random order gives the others a chance.
    auto st = c.prepare(
        "SELECT chunk_id, offset, kind, raw FROM memory_refs WHERE target IS NULL AND kind IN "
        "('plan','memory','source','section') ORDER BY RANDOM() LIMIT ?1");
    if (!st) return fail(st.error());
    // SQLite's LIMIT is signed; past its range the limit is no limit at all.
    const auto bound = limit > static_cast<std::uint64_t>(INT64_MAX)
                           ? INT64_MAX
                           : static_cast<std::int64_t>(limit);
    if (auto b = st->bind(1, bound); !b) return b;
    return read_ref_rows(*st, [&](RefRow row) { rows.push_back(std::move(row)); });
  });
  if (!read) return fail(read.error());
  if (rows.empty()) return RefreshCounts{};

  std::vector<MemoryRef> refs;
  refs.reserve(rows.size());
  // refs[i] must stay the counterpart of rows[i], since the update below takes the target from one
  // and the key from the other. resolve_file_targets only fills in targets, so the order holds.
  for (const RefRow& row : rows) {
    refs.push_back({row.raw, std::nullopt, static_cast<std::size_t>(row.offset), row.kind});
  }
  resolve_file_targets(refs, workspace);

  // The first count is the rows that parsed, not the limit; rows passed over while reading are
  // left out.
  RefreshCounts counts{rows.size(), 0};
  auto written = db.with([&](sqlite::Connection& c) -> Status {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!refs[i].target) continue;
      auto r = c.execute("UPDATE memory_refs SET target = ?1 WHERE chunk_id = ?2 AND offset = ?3",
                         *refs[i].target, rows[i].chunk_id, rows[i].offset);
      if (!r) return fail(r.error());
      ++counts.written;
    }
    return {};
  });
  if (!written) return fail(written.error());
  return counts;
}

}  // namespace orv::memory::refs
