// The contradiction judge's run and its three database steps.
#include "memory/contradiction_judge.h"

#include <limits>
#include <utility>

#include "config/memory_config.h"
#include "db/database.h"
#include "db/record_transaction.h"
#include "llm/llm_complete.h"
#include "memory/contradiction_queue.h"
#include "memory/dedup_noise.h"
#include "memory/fact_group_store.h"
#include "memory/stderr_line.h"
#include "util/progress.h"
#include "util/text.h"

namespace orv::memory::contradictions {
namespace {

constexpr std::string_view kSupersedeReason = "conflict judge: superseded by newer";
constexpr std::string_view kJudgedSlot = "value mismatch (judged)";

// The left joins keep a candidate whose chunk has been deleted, with a NULL time on that side. An
// inner join would drop such a row from the result and it would stay queued for good. The column
// order is fixed by read_candidate, which reads by position.
constexpr std::string_view kLoadSql =
    "SELECT mc.id, mc.import_text, mc.native_text, COALESCE(mc.import_scope, ''),"
    " COALESCE(mc.native_scope, ''), mc.import_chunk_id, mc.native_chunk_id,"
    " ic.created_at, nc.created_at"
    " FROM memory_contradictions mc"
    " LEFT JOIN memory_chunks ic ON ic.id = mc.import_chunk_id"
    " LEFT JOIN memory_chunks nc ON nc.id = mc.native_chunk_id"
    " WHERE mc.status = 'candidate' ORDER BY mc.id ASC LIMIT ?1";

// ?2 to ?4 arrive trimmed; an empty or NULL one keeps what the row holds
// (the slot of an "open" row becomes the judged slot instead).
constexpr std::string_view kUpdateSql =
    "UPDATE memory_contradictions SET status = ?1,"
    " slot = CASE WHEN ?2 IS NOT NULL AND ?2 <> '' THEN ?2"
    "             WHEN ?1 = 'open' THEN ?6 ELSE slot END,"
    " import_value = CASE WHEN ?3 IS NOT NULL AND ?3 <> '' THEN ?3 ELSE import_value END,"
    " native_value = CASE WHEN ?4 IS NOT NULL AND ?4 <> '' THEN ?4 ELSE native_value END,"
    " resolved_at = CASE WHEN ?1 IN ('no_conflict', 'superseded') THEN datetime('now')"
    "                    ELSE resolved_at END"
    " WHERE id = ?5 AND status = 'candidate'";

// Folds a missing time and a blank one into the empty view, so write_verdict needs a single
// emptiness test for both.
std::string_view trimmed(std::optional<std::string_view> text) {
  return text ? util::trim(*text) : std::string_view();
}

// Keeps a missing value apart from a blank one, to be bound as such. kUpdateSql treats both alike
// and leaves the stored column as it is.
std::optional<std::string_view> trimmed_opt(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return util::trim(*text);
}

// The result borrows from the optional it is given, so that string must outlive each use of the
// view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Whether the chunk is pinned; a chunk that is gone is not, and a read
// that fails counts as pinned so that automation never hides it.
bool is_pinned(db::Connection& c, std::string_view chunk_id) {
  auto pinned = c.query_optional_int("SELECT COALESCE(pinned, 0) FROM memory_chunks WHERE id = ?1", chunk_id);
  // Only the "no rows" error means that the chunk is gone. Every other error returns true, which
  // makes write_verdict refuse the supersession.
  if (!pinned) return pinned.error().code() != db::kNoRowsCode;
  return pinned->value_or(0) != 0;
}

Result<JudgeCandidate> read_candidate(const db::Statement& st) {
  JudgeCandidate out;
  auto id = st.read_int(0);
  if (!id) return fail(id.error());
  out.id = *id;
  // The targets stand in the order of columns 1 to 6 of kLoadSql. Swapping two of them would still
  // compile, but it would exchange the import and native sides.
  std::string* texts[] = {&out.import_text, &out.native_text, &out.import_scope,
                          &out.native_scope, &out.import_chunk_id, &out.native_chunk_id};
  for (int i = 0; i < 6; ++i) {
    auto text = st.read_text(i + 1);
    if (!text) return fail(text.error());
    *texts[i] = std::move(*text);
  }
  out.import_recorded_at = st.column_optional_text(7);
  out.native_recorded_at = st.column_optional_text(8);
  return out;
}

}  // namespace

Result<std::vector<JudgeCandidate>> load_candidates(db::Database& db, std::uint64_t limit) {
  return db.with([&](db::Connection& c) -> Result<std::vector<JudgeCandidate>> {
    // The tables are ensured before the limit is looked at, so even a call with limit 0 leaves
    // them in place for later statements.
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    std::vector<JudgeCandidate> out;
    if (limit == 0) return out;
    auto st = c.prepare(kLoadSql);
    if (!st) return fail(st.error());
    // SQLite takes a signed 64-bit limit and reads a negative one as no limit. Without this cap a
    // huge unsigned limit would turn negative in the cast.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (auto b = st->bind(1, static_cast<std::int64_t>(limit > max ? max : limit)); !b) return fail(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto candidate = read_candidate(*st);
      if (!candidate) return fail(candidate.error());
      out.push_back(std::move(*candidate));
    }
    return out;
  });
}

Result<std::int64_t> count_candidates(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    return c.query_int("SELECT COUNT(*) FROM memory_contradictions WHERE status = 'candidate'");
  });
}

std::optional<std::string_view> candidate_noise_label(db::Database& db, std::string_view import_chunk_id,
                                                      std::string_view import_text,
                                                      std::string_view native_chunk_id,
                                                      std::string_view native_text) {
  return db.with([&](db::Connection& c) -> std::optional<std::string_view> {
    const auto kind = fact_groups::pair_noise(c, import_chunk_id, import_text, native_chunk_id, native_text);
    if (!kind) return std::nullopt;
    return fact_groups::noise_text(*kind);
  });
}

Status dismiss_candidate(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) -> Status {
    // The number of changed rows is not examined, so a row that another run has settled since it
    // was loaded is left alone and still counts as success.
    auto changed = c.execute(
        "UPDATE memory_contradictions SET status = 'no_conflict', resolved_at = datetime('now')"
        " WHERE id = ?1 AND status = 'candidate'",
        id);
    if (!changed) return fail(changed.error());
    return {};
  });
}

Result<VerdictOutcome> write_verdict(db::Database& db, const VerdictWrite& v) {
  const std::string_view import_time = trimmed(v.import_recorded_at);
  const std::string_view native_time = trimmed(v.native_recorded_at);
  // A supersession needs an order in time, so both times must be present and must differ.
  // Otherwise the verdict is stored by its contradiction flag alone.
  const bool keep_newest =
      v.supersession && !import_time.empty() && !native_time.empty() && import_time != native_time;
  // The times are compared as text, which matches their order in time as long as both use the same
  // year-first format. "2024-01-05 10:00:00" sorts before "2024-03-01 09:30:00", so there the
  // native chunk is the newer one. The choice made here matters only when keep_newest holds.
  const bool import_is_newer = import_time > native_time;
  const std::string_view newer = import_is_newer ? v.import_chunk_id : v.native_chunk_id;
  const std::string_view older = import_is_newer ? v.native_chunk_id : v.import_chunk_id;

  return db.with([&](db::Connection& c) -> Result<VerdictOutcome> {
    // Lives outside the transaction so that the cache step after it can tell whether a chunk was
    // really hidden.
    bool hid_a_chunk = false;
    auto outcome = db::in_write_transaction<VerdictOutcome>(c, [&](db::Connection& c) -> Result<VerdictOutcome> {
      auto status = c.query_optional_text("SELECT status FROM memory_contradictions WHERE id = ?1", v.id);
      // A row that no longer exists is not an error here. It makes still_candidate false, and the
      // verdict is reported without being stored.
      if (!status && status.error().code() != db::kNoRowsCode) return fail(status.error());
      const bool still_candidate = status && *status == "candidate";

      // The pin is read inside the write transaction, together with the writes that depend on it,
      // and only when the times already allow a supersession.
      const bool supersede = keep_newest && !is_pinned(c, older);
      VerdictOutcome out;
      std::string_view new_status = "no_conflict";
      if (supersede) {
        new_status = "superseded";
        out.superseded = true;
      } else if (v.contradiction) {
        new_status = "open";
        out.confirmed = true;
      }
      // Settled by another run meanwhile: its outcome stands, nothing is
      // hidden, and this run still counts its own verdict.
      if (!still_candidate) return out;

      // The supersession is written before the row, in the same transaction. If the row update
      // then fails, the error returned below takes the supersession back as well.
      if (supersede) {
        if (auto s = fact_groups::record_supersession(c, newer, older, kSupersedeReason); !s) {
          write_stderr_line("[contradictions] supersession write failed for #" + std::to_string(v.id) + ": " +
                            s.error().message());
          // A plain value instead of an error lets judge_candidates go on with the next pair. The
          // row is still "candidate", so a later run will judge it again.
          return VerdictOutcome{};
        }
      }
      // The arguments bind by position: the id is ?5 and the judged slot is ?6, although the SQL
      // text uses them in another order.
      auto changed = c.execute(kUpdateSql, new_status, trimmed_opt(v.slot), trimmed_opt(v.import_value),
                               trimmed_opt(v.native_value), v.id, kJudgedSlot);
      if (!changed) return fail(changed.error());
      // Set last, after the row update has succeeded, so the early returns above leave the flag
      // false.
      hid_a_chunk = supersede;
      return out;
    });
    // Runs after the transaction and only if it succeeded. Clearing the cache earlier could drop
    // it for a change that is then rolled back.
    if (outcome && hid_a_chunk) fact_groups::clear_prompt_cache(c);
    return outcome;
  });
}

Result<ContradictionReport> judge_candidates(db::Database& db,
                                             const config::memory_config::MemoryConfig& config,
                                             std::uint64_t limit) {
  auto candidates = load_candidates(db, limit);
  if (!candidates) return fail(candidates.error());

  ContradictionReport report;
  report.candidate_pairs = candidates->size();
  for (const JudgeCandidate& cand : *candidates) {
    // Called once for each candidate, before the LLM call that may take long.
    util::mark_progress();
    // The noise test comes before the judged counter and the call, so a dismissed pair is counted
    // under filtered only.
    if (candidate_noise_label(db, cand.import_chunk_id, cand.import_text, cand.native_chunk_id,
                              cand.native_text)) {
      if (auto s = dismiss_candidate(db, cand.id); !s) return fail(s.error());
      ++report.filtered;
      continue;
    }

    const std::string message = judge_user_message(
        Statement{cand.import_scope, view(cand.import_recorded_at), cand.import_text},
        Statement{cand.native_scope, view(cand.native_recorded_at), cand.native_text});
    // Counted before the call, so judged includes the candidates that end in judge_errors. Three
    // calls of which two fail give judged 3 and judge_errors 2.
    ++report.judged;
    auto answer = llm::llm_complete(config, message, judge_system_prompt());
    if (!answer) {
      ++report.judge_errors;
      write_stderr_line("[contradictions] judge call failed on candidate #" + std::to_string(cand.id) + ": " +
                        answer.error().message());
      // Neither kind of judge failure touches the row. It stays queued, and because loading goes
      // by ascending id it comes up again ahead of newer rows.
      continue;
    }
    auto verdict = read_answer(*answer);
    if (!verdict) {
      ++report.judge_errors;
      write_stderr_line("[contradictions] unparseable judge output for candidate #" + std::to_string(cand.id));
      continue;
    }

    // The write holds only views into cand and verdict. Both live until the end of this loop pass,
    // which is longer than the call.
    auto outcome = write_verdict(db, VerdictWrite{
                                         .id = cand.id,
                                         .import_chunk_id = cand.import_chunk_id,
                                         .native_chunk_id = cand.native_chunk_id,
                                         .import_recorded_at = view(cand.import_recorded_at),
                                         .native_recorded_at = view(cand.native_recorded_at),
                                         .supersession = is_supersession(*verdict),
                                         .contradiction = verdict->contradiction,
                                         .slot = view(verdict->slot),
                                         .import_value = view(verdict->import_value),
                                         .native_value = view(verdict->native_value),
                                     });
    // Each verdict is committed on its own, so rows settled earlier in this run stay settled even
    // though the report is lost with the error.
    if (!outcome) return fail(outcome.error());
    if (outcome->superseded) ++report.superseded;
    if (outcome->confirmed) ++report.contradictions_found;
  }
  return report;
}

}  // namespace orv::memory::contradictions
