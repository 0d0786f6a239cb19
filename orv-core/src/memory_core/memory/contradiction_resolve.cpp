// The contradiction list, the resolve and the queue's row readers.
#include "memory/contradiction_resolve.h"

#include <algorithm>
#include <utility>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/contradiction_queue.h"
#include "memory/fact_group_store.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::contradictions {
namespace {

using nlohmann::json;

// Counts groups, not table rows: it is bound to the LIMIT that follows grouping and ranking, so
// one entry may stand for many sources.
constexpr std::size_t kListLimit = 200;

// Grouping, ranking and the existence test in one query. ?1 is the `all`
// flag: every status, grouped by status too.
constexpr std::string_view kListSql = R"sql(
WITH keyed AS (
  SELECT c.id, c.status,
    CASE WHEN c.slot IS NOT NULL AND trim(c.slot) <> '' AND c.slot <> 'value mismatch (auto)'
      THEN 'slot:' || lower(trim(c.slot))
      ELSE COALESCE(lower(trim(c.import_value, ' .')), 'row:' || c.id) || '|' ||
           COALESCE(lower(trim(c.native_value, ' .')), 'row:' || c.id)
    END AS pair_key
  FROM memory_contradictions c
  WHERE (?1 <> 0 OR c.status = 'open')
    AND EXISTS (SELECT 1 FROM memory_chunks m WHERE m.id = c.import_chunk_id)
    AND EXISTS (SELECT 1 FROM memory_chunks m WHERE m.id = c.native_chunk_id)
),
grouped AS (
  SELECT MIN(id) AS first_id, COUNT(*) AS sources FROM keyed
  GROUP BY pair_key, CASE WHEN ?1 <> 0 THEN status ELSE '' END
),
ranked AS (
  SELECT g.first_id, g.sources, lower(COALESCE(r.slot, '')) AS s
  FROM grouped g JOIN memory_contradictions r ON r.id = g.first_id
)
SELECT r.id, r.import_chunk_id, r.native_chunk_id, r.slot, r.import_value, r.native_value,
  r.import_text, r.native_text, r.import_scope, r.native_scope, COALESCE(r.cosine, 0.0), r.status,
  r.created_at, k.sources
FROM ranked k JOIN memory_contradictions r ON r.id = k.first_id
ORDER BY
  CASE
    WHEN k.s GLOB '*licen[sc]e*' OR instr(k.s, 'governing law') > 0 OR instr(k.s, 'liability') > 0
      OR instr(k.s, 'venue') > 0 OR instr(k.s, 'ip ') > 0 OR instr(k.s, 'termination') > 0
      OR instr(k.s, 'entity') > 0 OR instr(k.s, 'vesting') > 0 OR instr(k.s, 'equity') > 0 THEN 0
    WHEN instr(k.s, 'pricing') > 0 OR instr(k.s, 'price') > 0 OR instr(k.s, 'tier') > 0
      OR instr(k.s, 'revenue') > 0 OR instr(k.s, 'cost') > 0 OR instr(k.s, 'billing') > 0 THEN 1
    ELSE 2
  END ASC,
  r.id DESC
LIMIT ?2
)sql";

// Only the stored slot is trimmed here; `sibling_rows` passes its own already trimmed. With
// "Pricing" bound, a stored " pricing " matches. A NULL slot matches nothing.
constexpr std::string_view kSlotSiblingsSql =
    "SELECT id, import_chunk_id, native_chunk_id FROM memory_contradictions"
    " WHERE status = 'open' AND lower(trim(slot)) = lower(?1) ORDER BY id";
// Spaces and dots are stripped from both ends, so "$10." equals "$10 ". Both values must agree,
// each on its own side, and a NULL on either side rules the row out. The slot is not compared, so
// a row with a named slot and the same values is a sibling too.
constexpr std::string_view kValueSiblingsSql =
    "SELECT id, import_chunk_id, native_chunk_id FROM memory_contradictions"
    " WHERE status = 'open' AND lower(trim(import_value, ' .')) = lower(trim(?1, ' .'))"
    " AND lower(trim(native_value, ' .')) = lower(trim(?2, ' .')) ORDER BY id";

// Columns are read by position, so the numbers follow the SELECT list of `kListSql`; inserting a
// column there shifts those after it. Fields that may be NULL go through the optional reader. The
// first column that can't be read fails the whole row.
Result<ContradictionRow> read_list_row(const db::Statement& st) {
  ContradictionRow out;
  auto id = st.read_int(0);
  if (!id) return fail(id.error());
  out.id = *id;
  std::string* texts[] = {&out.import_chunk_id, &out.native_chunk_id};
  for (int i = 0; i < 2; ++i) {
    auto t = st.read_text(1 + i);
    if (!t) return fail(t.error());
    *texts[i] = std::move(*t);
  }
  std::optional<std::string>* optionals[] = {&out.slot, &out.import_value, &out.native_value};
  for (int i = 0; i < 3; ++i) {
    auto t = st.read_optional_text(3 + i);
    if (!t) return fail(t.error());
    *optionals[i] = std::move(*t);
  }
  for (auto [col, field] : {std::pair{6, &out.import_text}, std::pair{7, &out.native_text}}) {
    auto t = st.read_text(col);
    if (!t) return fail(t.error());
    *field = std::move(*t);
  }
  for (auto [col, field] : {std::pair{8, &out.import_scope}, std::pair{9, &out.native_scope}}) {
    auto t = st.read_optional_text(col);
    if (!t) return fail(t.error());
    *field = std::move(*t);
  }
  // The query has already turned a NULL cosine into 0.0, so a plain read is enough.
  out.cosine = st.column_double(10);
  auto status = st.read_text(11);
  if (!status) return fail(status.error());
  out.status = std::move(*status);
  auto created = st.read_optional_text(12);
  if (!created) return fail(created.error());
  out.created_at = std::move(*created);
  auto sources = st.read_int(13);
  if (!sources) return fail(sources.error());
  out.sources = *sources;
  return out;
}

// The pinned mark of a chunk, NULL as 0; a chunk that cannot be read is
// not pinned.
bool is_pinned(db::Connection& c, std::string_view chunk_id) {
  auto pinned = c.query_optional_int("SELECT pinned FROM memory_chunks WHERE id = ?1", chunk_id);
  return pinned && pinned->value_or(0) != 0;
}

// `status` is the text stored in the row, and `hide` names the side that loses. The view points at
// string literals, so a returned `Decision` does not depend on the caller's `keep`.
struct Decision {
  std::string_view status;
  enum class Hide { None, Import, Native } hide = Hide::None;
};

// The words must match exactly, so "Import" gives nothing, which `resolve` reports as an error
// before it writes. Keeping one side hides the other; dismissing hides neither.
std::optional<Decision> decide(std::string_view keep) {
  if (keep == "import") return Decision{"kept_import", Decision::Hide::Native};
  if (keep == "native") return Decision{"kept_native", Decision::Hide::Import};
  if (keep == "dismiss") return Decision{"no_conflict", Decision::Hide::None};
  return std::nullopt;
}

// Collects what `sibling_rows` needs to find the rest of the group. An unknown id is an error, not
// an empty key, and `resolve` replaces any error from here with its own message about the id.
Result<SiblingKey> read_resolved_row(db::Connection& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT import_chunk_id, native_chunk_id, import_value, native_value, slot"
      " FROM memory_contradictions WHERE id = ?1");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, id); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(db::kNoRowsMessage), db::kNoRowsCode));
  SiblingKey key;
  key.id = id;
  auto import_chunk = st->read_text(0);
  auto native_chunk = st->read_text(1);
  auto import_value = st->read_optional_text(2);
  auto native_value = st->read_optional_text(3);
  auto slot = st->read_optional_text(4);
  // The three nullable columns share a result type and so one loop; the chunk ids have another
  // type and are checked separately. All checks come before the first move.
  for (const auto* r : {&import_value, &native_value, &slot})
    if (!*r) return fail(r->error());
  if (!import_chunk) return fail(import_chunk.error());
  if (!native_chunk) return fail(native_chunk.error());
  key.import_chunk_id = std::move(*import_chunk);
  key.native_chunk_id = std::move(*native_chunk);
  key.import_value = std::move(*import_value);
  key.native_value = std::move(*native_value);
  key.slot = std::move(*slot);
  return key;
}

}  // namespace

// Absent optionals become JSON null instead of being left out, so the set of keys is the same for
// every row.
json row_json(const ContradictionRow& row) {
  return json{
      {"id", row.id},
      {"import_chunk_id", row.import_chunk_id},
      {"native_chunk_id", row.native_chunk_id},
      {"slot", util::json_or_null(row.slot)},
      {"import_value", util::json_or_null(row.import_value)},
      {"native_value", util::json_or_null(row.native_value)},
      {"import_text", row.import_text},
      {"native_text", row.native_text},
      {"import_scope", util::json_or_null(row.import_scope)},
      {"native_scope", util::json_or_null(row.native_scope)},
      {"cosine", row.cosine},
      {"status", row.status},
      {"created_at", util::json_or_null(row.created_at)},
      {"sources", row.sources},
  };
}

// Expects a bound statement with id, import chunk and native chunk in that order. A failed step
// ends the loop just like the last row does, and a row with an unreadable column is skipped, so
// the result may be shorter than the table without any error.
std::vector<OpenContradictionRef> read_contradiction_refs(db::Statement& rows) {
  std::vector<OpenContradictionRef> out;
  for (;;) {
    auto row = rows.step();
    if (!row || !*row) break;
    auto id = rows.read_int(0);
    auto import_chunk = rows.read_text(1);
    auto native_chunk = rows.read_text(2);
    if (!id || !import_chunk || !native_chunk) continue;
    out.push_back({*id, std::move(*import_chunk), std::move(*native_chunk)});
  }
  return out;
}

// Same loop and same tolerance as `read_contradiction_refs`, but here each chunk id is followed
// directly by its text, so a query for this reader needs that column order.
std::vector<OpenContradictionTexts> read_contradiction_texts(db::Statement& rows) {
  std::vector<OpenContradictionTexts> out;
  for (;;) {
    auto row = rows.step();
    if (!row || !*row) break;
    auto id = rows.read_int(0);
    auto import_chunk = rows.read_text(1);
    auto import_text = rows.read_text(2);
    auto native_chunk = rows.read_text(3);
    auto native_text = rows.read_text(4);
    if (!id || !import_chunk || !import_text || !native_chunk || !native_text) continue;
    out.push_back({*id, std::move(*import_chunk), std::move(*import_text), std::move(*native_chunk),
                   std::move(*native_text)});
  }
  return out;
}

// Finds the open rows that one decision settles together. A named slot decides by itself: "
// Pricing " is trimmed and gathers the open rows whose slot is "pricing" in any case. A blank or
// auto slot says nothing about the subject, so the two values are compared instead. With a value
// missing as well, the row stands alone.
Result<std::vector<OpenContradictionRef>> sibling_rows(db::Connection& c, const SiblingKey& row) {
  const std::string_view slot = row.slot ? util::trim(*row.slot) : std::string_view();
  // A `Result` needs a starting state, and this error is a placeholder: both query branches
  // overwrite it, and the last branch returns without using it.
  Result<db::Statement> st = fail("no sibling query");
  if (!slot.empty() && slot != kAutoSlot) {
    st = c.prepare(kSlotSiblingsSql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, slot); !b) return fail(b.error());
  } else if (row.import_value && row.native_value) {
    st = c.prepare(kValueSiblingsSql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(*row.import_value, *row.native_value); !b) return fail(b.error());
  } else {
    return std::vector<OpenContradictionRef>{{row.id, row.import_chunk_id, row.native_chunk_id}};
  }
  return read_contradiction_refs(*st);
}

// Returns one entry per group, represented by its lowest id. If rows 3 and 8 are open with slots
// "Pricing" and "pricing ", both get the key 'slot:pricing' and appear as id 3 with `sources` 2.
// Without a named slot the key is made of the two values, and a NULL value is replaced by the
// row's id, which keeps that row apart. Pairs with a missing chunk are left out. Legal slots come
// first, then price slots, then the rest, higher ids first within each.
Result<std::vector<ContradictionRow>> list_rows(db::Database& db, bool all) {
  return db.with([&](db::Connection& c) -> Result<std::vector<ContradictionRow>> {
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    auto st = c.prepare(kListSql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(std::int64_t{all ? 1 : 0}, static_cast<std::int64_t>(kListLimit)); !b)
      return fail(b.error());
    std::vector<ContradictionRow> out;
    for (;;) {
      auto row = st->step();
      // Unlike the tolerant readers above, a failed step or unreadable row fails the whole list.
      if (!row) return fail(row.error());
      if (!*row) break;
      auto entry = read_list_row(*st);
      if (!entry) return fail(entry.error());
      out.push_back(std::move(*entry));
    }
    return out;
  });
}

// Settles the named conflict and its siblings with one decision and returns the status it stored.
// `ensure_tables` runs first, so an open row with the exact auto slot becomes a candidate and is
// then refused as not open.
Result<std::string> resolve(db::Database& db, std::int64_t id, std::string_view keep) {
  return db.with([&](db::Connection& c) -> Result<std::string> {
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    auto settled = db::in_write_transaction<std::string>(c, [&](db::Connection& c) -> Result<std::string> {
      auto row = read_resolved_row(c, id);
      if (!row) return fail("no contradiction with id " + std::to_string(id));
      auto status = c.query_optional_text("SELECT status FROM memory_contradictions WHERE id = ?1", id);
      if (!status || !*status) return fail("no contradiction with id " + std::to_string(id));
      // Only an open row can be settled, so a second resolve of the same id is refused and the
      // first decision stands.
      if (**status != "open")
        return fail("contradiction " + std::to_string(id) + " is not open (status: " + **status + ")");
      const auto decision = decide(keep);
      if (!decision)
        return fail("--keep must be 'import', 'native', or 'dismiss' (got '" + std::string(keep) + "')");

      // The siblings must be read before the updates below, because the queries select on status
      // 'open'.
      auto rows = sibling_rows(c, *row);
      if (!rows) return fail(rows.error());
      // The named row is settled even when its siblings' read ended early.
      if (std::none_of(rows->begin(), rows->end(), [&](const auto& r) { return r.id == id; }))
        rows->insert(rows->begin(), {id, row->import_chunk_id, row->native_chunk_id});

      // Checked over the whole group before the first write, so one pinned native chunk refuses
      // the decision for all rows. Hiding the import side has no such check.
      if (decision->hide == Decision::Hide::Native) {
        for (const auto& r : *rows) {
          if (is_pinned(c, r.native_chunk_id))
            return fail("native chunk " + r.native_chunk_id +
                        " is pinned \u2014 unpin it first if history should really win");
        }
      }
      for (const auto& r : *rows) {
        if (decision->hide != Decision::Hide::None) {
          const bool hide_native = decision->hide == Decision::Hide::Native;
          // For row 7 with keep "import", the import chunk is kept, the native chunk is lost, and
          // the supersession is recorded under "resolution:7". A dismissal skips this and changes
          // only the status.
          const std::string& kept = hide_native ? r.import_chunk_id : r.native_chunk_id;
          const std::string& lost = hide_native ? r.native_chunk_id : r.import_chunk_id;
          if (auto s = fact_groups::record_supersession(c, kept, lost, "resolution:" + std::to_string(r.id)); !s)
            return fail(s.error());
        }
        auto changed = c.execute(
            "UPDATE memory_contradictions SET status = ?1, resolved_at = datetime('now') WHERE id = ?2",
            decision->status, r.id);
        if (!changed) return fail(changed.error());
      }
      return std::string(decision->status);
    });
    // Runs after the transaction has returned and only on success, still under the database lock;
    // a refused resolve leaves the prompt cache as it was.
    if (settled) fact_groups::clear_prompt_cache(c);
    return settled;
  });
}

}  // namespace orv::memory::contradictions
