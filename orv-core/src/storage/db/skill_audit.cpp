// The skill learning loop's records on the core database: the audit log's
// rows, the verify status of a registry row, the trigger keywords of a
// skill's routes and the audit evidence that paces offers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "db/skill_learning.h"
#include "db/trigger_skill_sql.h"

namespace orv::db {

namespace {

// Each `Database` method here hands a lambda to `with`, which supplies the `Connection`, and the
// lambda runs a cached statement through one of the small helpers. The helpers prepare, bind, step
// and read in that order and stop at the first error, which travels back in the `Result` or
// `Status`. `offer_history` is the exception: it swallows errors and returns what it could read.
// The offer counts and the last decline are all derived from rows that `append_skill_audit`
// writes, matched on the exact `reason` text, so a changed reason string silently drops out of
// them.
constexpr std::string_view kAppendAuditSql =
    "INSERT INTO skill_audit_log (skill_name, from_state, to_state, actor, reason, detail) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kSetVerifySql =
    "UPDATE skills_registry SET verify_status = ?1, verify_report = ?2, updated_at = "
    "CURRENT_TIMESTAMP WHERE name = ?3";
constexpr std::string_view kTriggerKeywordsSql =
    "SELECT keyword FROM intent_mappings WHERE tool_parameters LIKE ?1 ORDER BY priority DESC, "
    "keyword";
// The pattern finds candidates; the owner must then be the name exactly.
constexpr std::string_view kTriggerKeywordsExactSql =
    "SELECT keyword FROM intent_mappings WHERE tool_parameters LIKE ?1 AND " ORV_ROUTE_SKILL_NAME_SQL
    " = ?2 ORDER BY priority DESC, keyword";
// A NULL `lifecycle_state` is turned into an empty string here, because `decode_provenance` reads
// that column as plain text, whereas `provenance` may stay NULL. There is no ORDER BY, so callers
// can't rely on row order.
constexpr std::string_view kProvenancesSql =
    "SELECT name, COALESCE(lifecycle_state,''), provenance FROM skills_registry WHERE origin = "
    "'autonomous'";
constexpr std::string_view kOfferedCountSql =
    "SELECT COUNT(*) FROM skill_audit_log WHERE skill_name = ?1 AND reason = 'offered'";
// MAX over no rows still yields one row, holding NULL, so a skill never declined reads as no
// value. The timestamps are compared as text, which follows time order because they are written as
// 'YYYY-MM-DD HH:MM:SS'.
constexpr std::string_view kLastDeclinedSql =
    "SELECT MAX(at) FROM skill_audit_log WHERE skill_name = ?1 AND reason = 'declined offer'";
// `datetime('now')` is UTC and has the same text form as the stored times. The comparison is
// strict: at 12:00:00 a row of 06:00:00 is out and one of 06:00:01 is in.
constexpr std::string_view kOffersLast6hSql =
    "SELECT COUNT(*) FROM skill_audit_log WHERE skill_name = ?1 AND reason = 'offered' AND at > "
    "datetime('now','-6 hours')";
// A text comparison, so ?2 must have the form of `at`. With '2025-01-01T10:00:00' a row of
// '2025-01-01 23:00:00' would be missed, since a space sorts before 'T'.
constexpr std::string_view kAskedAgainSinceSql =
    "SELECT COUNT(*) FROM skill_audit_log WHERE skill_name = ?1 AND reason = 'asked again' AND at "
    "> ?2";

// Runs a cached statement that returns nothing.
template <class... Args>
Status run_cached(Connection& c, std::string_view sql, const Args&... args) {
  // The value of a successful run is the number of changed rows. It is dropped here, so a
  // statement that matched nothing still reports success.
  auto done = c.execute_cached(sql, args...);
  if (!done) return fail(done.error());
  return {};
}

// The first column of the one row of a cached statement; NULL reads as none.
template <class... Args>
Result<std::optional<std::int64_t>> cached_int(Connection& c, std::string_view sql,
                                               const Args&... args) {
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // Having no row and having a NULL in the row give the same empty optional; only a database
  // failure gives an error in the outer `Result`.
  if (!*row) return std::optional<std::int64_t>();
  return st->read_optional_int(0);
}

Result<std::optional<std::string>> cached_text(Connection& c, std::string_view sql,
                                               std::string_view arg) {
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(arg); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return st->read_optional_text(0);
}

// Keywords in statement order; a NULL keyword is passed over, the first
// unreadable one ends the list with its error.
template <class... Args>
Result<std::vector<std::string>> keyword_rows(Connection& c, std::string_view sql,
                                              const Args&... args) {
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  auto rows = collect_rows(*st, [](const Statement& row) { return read_optional_text_column(row, 0); });
  if (!rows) return fail(rows.error());
  std::vector<std::string> keywords;
  // NULLs are dropped only after all rows were read, so the list can be shorter than the number of
  // matching routes.
  for (auto& keyword : *rows)
    if (keyword) keywords.push_back(std::move(*keyword));
  return keywords;
}

// The column indexes follow the SELECT list of `kProvenancesSql`: name 0, state 1, provenance 2. A
// change to one needs the same change to the other.
Result<SelfMadeProvenance> decode_provenance(const Statement& st) {
  auto name = read_text_column(st, 0);
  if (!name) return fail(name.error());
  auto state = read_text_column(st, 1);
  if (!state) return fail(state.error());
  auto provenance = read_optional_text_column(st, 2);
  if (!provenance) return fail(provenance.error());
  return SelfMadeProvenance{std::move(*name), std::move(*state), std::move(*provenance)};
}

}  // namespace

// An absent state is stored as NULL and an empty one as '', so the two stay distinguishable. The
// time is not a parameter; the column default stamps it.
Status Database::append_skill_audit(std::string_view skill_name,
                                    std::optional<std::string_view> from_state,
                                    std::optional<std::string_view> to_state,
                                    std::string_view actor, std::string_view reason,
                                    std::string_view detail) {
  return with([&](Connection& c) {
    return run_cached(c, kAppendAuditSql, skill_name, from_state, to_state, actor, reason, detail);
  });
}

// The name is bound last, as ?3, unlike its place in the signature. A name with no registry row
// changes nothing and still succeeds.
Status Database::set_verify_status(std::string_view skill_name, std::string_view status,
                                   std::string_view report) {
  return with([&](Connection& c) { return run_cached(c, kSetVerifySql, status, report, skill_name); });
}

// The caller's pattern is used as it is, wildcards included, so this can return keywords of other
// skills: a pattern for "a_b" also matches "axb".
Result<std::vector<std::string>> Database::skill_trigger_keywords(std::string_view like_pattern) {
  return with([&](Connection& c) { return keyword_rows(c, kTriggerKeywordsSql, like_pattern); });
}

// The name check only narrows what the pattern found. A pattern that misses a route hides it even
// if `skill_name` owns it, so both arguments must describe the same skill.
Result<std::vector<std::string>> Database::skill_trigger_keywords_exact(
    std::string_view like_pattern, std::string_view skill_name) {
  return with([&](Connection& c) {
    return keyword_rows(c, kTriggerKeywordsExactSql, like_pattern, skill_name);
  });
}

Result<std::vector<SelfMadeProvenance>> Database::autonomous_skill_provenances() {
  return with([](Connection& c) -> Result<std::vector<SelfMadeProvenance>> {
    auto st = c.cached(kProvenancesSql);
    if (!st) return fail(st.error());
    return collect_rows(*st, decode_provenance);
  });
}

// The two reads are independent: if one fails, its field keeps the default and the other is still
// filled. A caller therefore can't tell a failed read from a skill with no history.
OfferHistory Database::offer_history(std::string_view skill_name) {
  return with([&](Connection& c) {
    OfferHistory history;
    if (auto offered = cached_int(c, kOfferedCountSql, skill_name)) history.offered = offered->value_or(0);
    if (auto declined = cached_text(c, kLastDeclinedSql, skill_name))
      history.last_declined_at = std::move(*declined);
    return history;
  });
}

// Unlike `offer_history`, a failed query comes back as an error and not as 0, so the caller can
// tell "unknown" from "none".
Result<std::int64_t> Database::count_offers_last_6h(std::string_view skill_name) {
  return with([&](Connection& c) -> Result<std::int64_t> {
    auto n = cached_int(c, kOffersLast6hSql, skill_name);
    if (!n) return fail(n.error());
    return n->value_or(0);
  });
}

// `since` itself is excluded. A `last_declined_at` from `offer_history` already has the text form
// the comparison needs.
Result<std::int64_t> Database::count_asked_again_since(std::string_view skill_name,
                                                       std::string_view since) {
  return with([&](Connection& c) -> Result<std::int64_t> {
    auto n = cached_int(c, kAskedAgainSinceSql, skill_name, since);
    if (!n) return fail(n.error());
    return n->value_or(0);
  });
}

}  // namespace orv::db
