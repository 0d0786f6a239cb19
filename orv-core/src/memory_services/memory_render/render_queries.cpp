// The candidate and contradiction reads of a rendering, and the selections
// made from the candidates.
#include "memory_render/render_queries.h"

#include <chrono>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"

namespace orv::memory::render {
namespace {

// Two fixed SQL reads turn rows of memory.db into owned candidates and into a map from chunk id to
// the opposing text. The selections then filter those candidates without copying them: they hand
// back pointers, so the loaded vector must outlive each list and must not be resized meanwhile.
// Whether a fact is fresh is decided from its stored date text, which is turned into fractional
// days and compared with the caller's `now_days`; a date that does not parse is never fresh.
constexpr std::string_view kCandidates =
    "SELECT rowid, id, text, chunk_tag, importance, project_id,\n"
    "       COALESCE(valid_at, created_at), pinned\n"
    "FROM memory_chunks\n"
    "WHERE archived = 0\n"
    "  AND invalid_at IS NULL\n"
    "  AND scope NOT LIKE 'import:%'\n"
    "  AND scope NOT LIKE 'capture:%'\n"
    "  AND text NOT LIKE '%[SUPERSEDED]%'\n"
    "  AND (pinned = 1 OR project_id IS NULL OR project_id = ?1)\n"
    "  AND (pinned = 1 OR importance >= 7 OR chunk_tag IN\n"
    "       ('DECISION','PREF','PREFERENCE','GOTCHA','PATTERN','PRINCIPLE','IMPORTANT',\n"
    "        'ARCHITECTURE','DEPENDENCY','IDENTITY','ALWAYS','NEVER'))\n"
    "ORDER BY pinned DESC,\n"
    "         (project_id IS NOT NULL AND project_id = ?1) DESC,\n"
    "         COALESCE(importance, 0) DESC,\n"
    "         COALESCE(valid_at, created_at) DESC\n"
    "LIMIT 1200";

// Columns 0 and 1 pair the native id with the import's text, columns 2 and 3 the import id with
// the native text; the reader below relies on this order.
constexpr std::string_view kOpenContradictions =
    "SELECT c.native_chunk_id, c.import_text, c.import_chunk_id, c.native_text "
    "FROM memory_contradictions c WHERE c.status = 'open'";

constexpr double kSecondsPerDay = 86400.0;
constexpr double kFreshDays = 7.0;

// The optional readers nest two answers: an outer failure drops the whole row, while a NULL column
// is a value and stays an empty field. A NULL `pinned` counts as not pinned.
std::optional<RenderCandidate> read_candidate(const sqlite::Statement& st) {
  auto rowid = st.read_int(0);
  auto id = st.read_text(1);
  auto text = st.read_text(2);
  auto tag = st.read_optional_text(3);
  auto importance = st.read_optional_int(4);
  auto project = st.read_optional_text(5);
  auto date = st.read_optional_text(6);
  auto pinned = st.read_optional_int(7);
  if (!rowid || !id || !text || !tag || !importance || !project || !date || !pinned) return std::nullopt;
  return RenderCandidate{*rowid,           std::move(*id),   std::move(*text), std::move(*tag),
                         *importance,      std::move(*project), std::move(*date),
                         pinned->value_or(0) != 0};
}

// The score is ignored here; the list's own order is kept.
void take_recent(double now_days, std::span<const ScoredCandidate> list, std::vector<const RenderCandidate*>& out) {
  for (const auto& [candidate, score] : list) {
    if (is_recent(now_days, candidate->date)) out.push_back(candidate);
  }
}

}  // namespace

Result<std::vector<RenderCandidate>> load_candidates(db::Database& memory_db,
                                                     const std::optional<std::string>& project_id) {
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<RenderCandidate>> {
    auto st = c.prepare(kCandidates);
    if (!st) return fail(st.error());
    // Without a project no row satisfies `project_id = ?1`, so just global and pinned facts
    // remain.
    if (auto b = st->bind(1, project_id); !b) return fail(b.error());
    std::vector<RenderCandidate> rows;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (auto candidate = read_candidate(*st)) rows.push_back(std::move(*candidate));
    }
    return rows;
  });
}

Result<ContradictionMap> open_contradiction_notes(db::Database& memory_db) {
  return memory_db.with([&](db::Connection& c) -> Result<ContradictionMap> {
    auto st = c.prepare(kOpenContradictions);
    if (!st) return fail(st.error());
    ContradictionMap notes;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto native_id = st->read_text(0);
      auto import_text = st->read_text(1);
      auto import_id = st->read_text(2);
      auto native_text = st->read_text(3);
      if (!native_id || !import_text || !import_id || !native_text) continue;
      // `try_emplace` leaves an existing entry alone, so an id that occurs in several
      // contradictions keeps the text of the first row read.
      notes.try_emplace(std::move(*native_id), std::move(*import_text));
      notes.try_emplace(std::move(*import_id), std::move(*native_text));
    }
    return notes;
  });
}

std::vector<const RenderCandidate*> boundary_candidates(std::span<const RenderCandidate* const> candidates) {
  std::vector<const RenderCandidate*> kept;
  for (const RenderCandidate* c : candidates) {
    if (c->chunk_tag && section_for_tag(*c->chunk_tag) == "Boundaries") kept.push_back(c);
  }
  return kept;
}

std::optional<double> epoch_days(std::string_view date) {
  const auto read = user_time::read_pattern(date, "%Y-%m-%d %H:%M:%S");
  if (!read) return std::nullopt;
  // The double keeps the part of the day: noon on 1970-01-02 gives 129600 seconds, hence 1.5 days.
  const auto seconds = std::chrono::duration<double>(read->time_since_epoch()).count();
  return seconds / kSecondsPerDay;
}

bool is_recent(double now_days, const std::optional<std::string>& date) {
  if (!date) return false;
  const auto days = epoch_days(*date);
  // The limit is inclusive, so exactly 7.0 days still passes and one second more does not. A
  // future date gives a negative difference and passes too.
  return days && now_days - *days <= kFreshDays;
}

std::vector<const RenderCandidate*> select_whats_new(double now_days, std::span<const ScoredCandidate> project,
                                                     std::span<const ScoredCandidate> global) {
  std::vector<const RenderCandidate*> fresh;
  take_recent(now_days, project, fresh);
  take_recent(now_days, global, fresh);
  return fresh;
}

}  // namespace orv::memory::render
