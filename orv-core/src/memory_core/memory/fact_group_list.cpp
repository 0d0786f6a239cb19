// Listing fact groups and the records' JSON forms.
#include "memory/fact_group_list.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "db/database.h"
#include "memory/fact_group_readers.h"
#include "memory/fact_group_store.h"
#include "util/json_instances.h"

namespace orv::memory::fact_groups {

namespace {

// Member rows read per requested group.
constexpr std::size_t kRowsPerGroup = 8;

// The limit is checked by division before multiplying, so a huge `n` ends at the largest signed
// value instead of wrapping. It never turns negative, which SQLite would read as no limit at all.
// 2 gives 16 and 0 gives 0.
std::int64_t row_limit(std::size_t n) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  if (n > kMax / kRowsPerGroup) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(n * kRowsPerGroup);
}

Result<std::vector<FactGroupView>> read_groups(db::Connection& c, std::size_t n) {
  // The subqueries with COALESCE keep a member row whose chunk is gone, where an inner join would
  // drop it. The LIMIT counts member rows, not groups, so the ORDER BY decides which groups are
  // read at all.
  auto st = c.prepare(
      "SELECT g.group_id, "
      "COALESCE((SELECT text FROM memory_chunks WHERE id = g.group_id), '(chunk gone)'), "
      "COALESCE((SELECT scope FROM memory_chunks WHERE id = g.group_id), '?'), "
      "g.chunk_id, "
      "COALESCE((SELECT scope FROM memory_chunks WHERE id = g.chunk_id), '?') "
      "FROM memory_fact_groups g WHERE g.is_canonical = 0 ORDER BY g.group_id LIMIT ?1");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, row_limit(n)); !b) return fail(b.error());
  std::vector<FactGroupView> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto group_id = st->read_text(0);
    if (!group_id) return fail(group_id.error());
    // `groups.size()` is the position the new group is about to take, so the push_back below has
    // to follow in the same pass. Positions stay good when the vector grows, unlike pointers. The
    // key is copied here, which leaves `group_id` free to be moved from later.
    auto [it, fresh] = index.try_emplace(*group_id, groups.size());
    if (fresh) {
      auto text = st->read_text(1);
      if (!text) return fail(text.error());
      auto scope = st->read_text(2);
      if (!scope) return fail(scope.error());
      groups.push_back({std::move(*group_id), std::move(*text), std::move(*scope), {}});
    }
    auto member = st->read_text(3);
    if (!member) return fail(member.error());
    auto member_scope = st->read_text(4);
    if (!member_scope) return fail(member_scope.error());
    groups[it->second].members.emplace_back(std::move(*member), std::move(*member_scope));
  }
  // Sorting has to wait until all rows are gathered, because it makes the positions in `index`
  // stale. Being stable, it leaves groups of equal size in group id order.
  std::ranges::stable_sort(groups, std::ranges::greater{}, [](const FactGroupView& g) { return g.members.size(); });
  // Cutting after the sort drops the smallest groups. With `n` = 1 and groups of 3 and 5 members
  // read, the one with 5 stays.
  if (groups.size() > n) groups.resize(n);
  return groups;
}

}  // namespace

// ordered_json writes keys in the order they are first assigned, so the order of these statements
// is the output format. A view without members gives an empty array, not null.
nlohmann::ordered_json to_json(const FactGroupView& view) {
  nlohmann::ordered_json out;
  out["group_id"] = view.group_id;
  out["canonical_text"] = view.canonical_text;
  out["canonical_scope"] = view.canonical_scope;
  auto members = nlohmann::ordered_json::array();
  for (const auto& [id, scope] : view.members) members.push_back(nlohmann::ordered_json::array({id, scope}));
  out["members"] = std::move(members);
  return out;
}

nlohmann::ordered_json to_json(const FactGroupScanReport& r) {
  nlohmann::ordered_json out;
  out["chunks"] = r.chunks;
  out["pairs_over_cosine"] = r.pairs_over_cosine;
  out["pairs_passing_overlap"] = r.pairs_passing_overlap;
  out["groups"] = r.groups;
  out["demoted"] = r.demoted;
  out["value_conflicts_queued"] = r.value_conflicts_queued;
  out["skipped_ephemeral"] = r.skipped_ephemeral;
  out["skipped_fixture"] = r.skipped_fixture;
  out["skipped_scan_doc"] = r.skipped_scan_doc;
  return out;
}

nlohmann::ordered_json to_json(const ClassBackfillReport& r) {
  nlohmann::ordered_json out;
  out["dry_run"] = r.dry_run;
  out["duplicate"] = r.duplicate;
  out["replaced"] = r.replaced;
  out["wrong"] = r.wrong;
  out["no_group_row"] = r.no_group_row;
  out["written"] = r.written;
  return out;
}

Result<std::vector<FactGroupView>> list_fact_groups(db::Database& db, std::size_t n) {
  return db.with([&](db::Connection& c) -> Result<std::vector<FactGroupView>> {
    // The table has to exist before read_groups prepares its query, or a database without any
    // group would give an error instead of an empty list. Listing can therefore change the schema.
    if (auto s = ensure_group_table(c); !s) return fail(s.error());
    ensure_supersession_columns(c);
    return read_groups(c, n);
  });
}

}  // namespace orv::memory::fact_groups
