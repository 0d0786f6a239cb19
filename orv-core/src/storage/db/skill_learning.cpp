// Reads of the skill-learning loop: a skill's metrics, learned drafts, the
// practice queue, description embeddings and how automatic routings of a
// skill's keywords ended.
#include "db/skill_learning.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/one_row.h"
#include "db/rows.h"
#include "db/rows_core.h"

namespace orv::db {

namespace {

// Answers each skill-learning query with one SELECT run inside Database::with and turned into
// plain values. Lists go through all_rows, which prepares, binds and passes the rows to a decoder;
// the metrics lookup uses first_row_as and gives an empty optional when no row matches. The
// decoders read columns by position, so a SELECT list and its decoder must change together. An
// error from preparing, binding or decoding ends the call as a failed Result.
constexpr std::string_view kDraftsSql =
    "SELECT name, COALESCE(description,''), COALESCE(origin,'human'),\n"
    "       COALESCE(lifecycle_state,'trusted'), verify_status, provenance\n"
    "  FROM skills_registry\n"
    " WHERE lifecycle_state IN ('draft','candidate')\n"
    " ORDER BY origin, lifecycle_state, name";

// Followed by one placeholder per keyword and "))". A row counts when one
// element of its matched_keywords array is an object whose "keyword" is
// exactly one of them; the nested CASEs keep malformed or oddly shaped text
// from failing the whole count.
constexpr std::string_view kRouteOutcomesHeadSql =
    "SELECT COUNT(*),\n"
    "       SUM(CASE WHEN brain_loader_outcome IN ('tools_executed','cache_hit','manual_success') "
    "THEN 1 ELSE 0 END),\n"
    "       SUM(CASE WHEN brain_loader_outcome IN ('timeout','worker_error','no_output') THEN 1 "
    "ELSE 0 END)\n"
    "  FROM signal_log\n"
    " WHERE auto_routed = 1 AND EXISTS (\n"
    "       SELECT 1 FROM json_each(CASE WHEN json_valid(signal_log.matched_keywords) THEN\n"
    "                     CASE json_type(signal_log.matched_keywords) WHEN 'array' THEN\n"
    "                     signal_log.matched_keywords END END) k\n"
    "        WHERE (CASE WHEN k.type = 'object' THEN CASE json_type(k.value, '$.keyword')\n"
    "               WHEN 'text' THEN json_extract(k.value, '$.keyword') END END) IN (";

// These names end up in the mismatch message below, which a test compares word for word.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// A REAL column that may be NULL; a stored integer reads as its float.
Result<std::optional<double>> read_optional_real_column(const Statement& st, int column) {
  // The storage class is checked first because SQLite's own conversion would read a text such as
  // 'high' as 0.0, which would pass for a real success rate.
  switch (st.column_type(column)) {
    case SQLITE_NULL:
      return std::optional<double>();
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return std::optional<double>(st.column_double(column));
    default:
      return fail(Error(
          fmt::format("Invalid column type {} at index: {}, name: {}",
                      storage_class_name(st.column_type(column)), column, st.column_name(column)),
          SQLITE_MISMATCH));
  }
}

// Expects a Statement named st in scope and returns from the enclosing decoder on error. It
// expands to two statements, so it can't be the body of an if without braces, and var stays a
// Result that must be dereferenced.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

// The three counters are read strictly, so a NULL in one of them fails the read; only the rate may
// be NULL.
Result<SkillMetrics> decode_metrics(const Statement& st) {
  ORV_READ(invocations, read_integer_column, 0);
  ORV_READ(successes, read_integer_column, 1);
  ORV_READ(failures, read_integer_column, 2);
  ORV_READ(rate, read_optional_real_column, 3);
  return SkillMetrics{*invocations, *successes, *failures, *rate};
}

// The first four columns get their NULL defaults in kDraftsSql, which lets the strict text reader
// take them; the last two pass NULL on as an empty optional.
Result<SkillDraftRow> decode_draft(const Statement& st) {
  ORV_READ(name, read_text_column, 0);
  ORV_READ(description, read_text_column, 1);
  ORV_READ(origin, read_text_column, 2);
  ORV_READ(state, read_text_column, 3);
  ORV_READ(verify, read_optional_text_column, 4);
  ORV_READ(provenance, read_optional_text_column, 5);
  return SkillDraftRow{std::move(*name),  std::move(*description), std::move(*origin),
                       std::move(*state), std::move(*verify),      std::move(*provenance)};
}

Result<PracticeItem> decode_practice_item(const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(label, read_text_column, 1);
  ORV_READ(prompt, read_text_column, 2);
  return PracticeItem{*id, std::move(*label), std::move(*prompt)};
}

Result<PracticeGap> decode_practice_gap(const Statement& st) {
  ORV_READ(label, read_text_column, 0);
  ORV_READ(size, read_integer_column, 1);
  return PracticeGap{std::move(*label), *size};
}

// A NULL outcome, or one in neither list of the query, adds to fired alone. Three routings that
// ended in cache_hit, timeout and NULL give 3, 1, 1, so fired may exceed the sum of the other two.
Result<RouteOutcomeCounts> decode_route_outcomes(const Statement& st) {
  ORV_READ(fired, read_integer_column, 0);
  auto succeeded = st.read_optional_int(1);
  if (!succeeded) return fail(succeeded.error());
  auto failed = st.read_optional_int(2);
  if (!failed) return fail(failed.error());
  // The sums are NULL when no row matched.
  return RouteOutcomeCounts{*fired, succeeded->value_or(0), failed->value_or(0)};
}

#undef ORV_READ

// The return type is deduced, so every return must have the same type. Rows names the type
// collect_rows gives for this decoder, and the early failures are converted to it. The arguments
// are bound in the order given.
template <class Decode>
auto all_rows(Connection& c, std::string_view sql, Decode decode, const auto&... args) {
  using Rows = decltype(collect_rows(std::declval<Statement&>(), decode));
  auto st = c.prepare(sql);
  if (!st) return Rows(fail(st.error()));
  if (auto b = st->bind_all(args...); !b) return Rows(fail(b.error()));
  return collect_rows(*st, decode);
}

}  // namespace

Result<std::optional<SkillMetrics>> Database::skill_metrics(std::string_view skill_name) {
  return with([&](Connection& c) {
    return first_row_as(c,
                        "SELECT invocations, successes, failures, rolling_success_rate FROM "
                        "skill_metrics WHERE skill_name = ?1",
                        decode_metrics, skill_name);
  });
}

// Takes drafts only; a skill that has moved on to 'candidate' is left out here but still appears
// in list_skill_drafts.
Result<std::vector<std::string>> Database::autonomous_draft_names() {
  return with([](Connection& c) {
    return all_rows(c,
                    "SELECT name FROM skills_registry WHERE origin = 'autonomous' AND "
                    "lifecycle_state = 'draft' ORDER BY name",
                    decode_text_row);
  });
}

// Looks at origin alone, so trusted and deprecated skills count too. The query needs no ORDER BY
// because the set sorts the names.
Result<std::set<std::string>> Database::autonomous_skill_names() {
  return with([](Connection& c) -> Result<std::set<std::string>> {
    auto names = all_rows(c, "SELECT name FROM skills_registry WHERE origin = 'autonomous'",
                          decode_text_row);
    if (!names) return fail(names.error());
    // The vector is local and dropped right after, so its strings are moved into the set instead
    // of copied.
    return std::set<std::string>(std::make_move_iterator(names->begin()),
                                 std::make_move_iterator(names->end()));
  });
}

// Includes drafts of human origin. States sort as text, so within one origin candidates come
// before drafts.
Result<std::vector<SkillDraftRow>> Database::list_skill_drafts() {
  return with([](Connection& c) { return all_rows(c, kDraftsSql, decode_draft); });
}

Result<std::vector<PracticeItem>> Database::pending_practice_items(std::uint64_t limit) {
  // SQLite integers are signed and a negative LIMIT means no limit. A plain cast would turn
  // 18446744073709551615 into -1; the clamp binds 9223372036854775807 instead, so the bound value
  // is never negative.
  const auto bound = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
  return with([&](Connection& c) {
    return all_rows(
        c,
        "SELECT id, gap_label, practice_prompt FROM skill_practice_queue WHERE status = "
        "'pending' ORDER BY id LIMIT ?1",
        decode_practice_item, bound);
  });
}

// Equal sizes fall back to id, which keeps the order stable: of two gaps of size 3 the lower id
// comes first.
Result<std::vector<PracticeGap>> Database::pending_practice_gaps() {
  return with([](Connection& c) {
    return all_rows(c,
                    "SELECT gap_label, source_size FROM skill_practice_queue WHERE status = "
                    "'pending' ORDER BY source_size DESC, id",
                    decode_practice_gap);
  });
}

// One skill may have several rows, so one row with this hash is enough. A row whose content_hash
// is NULL matches no hash, because SQL equality with NULL is never true.
Result<bool> Database::has_skill_embedding(std::string_view skill_name,
                                           std::string_view content_hash) {
  return with([&](Connection& c) -> Result<bool> {
    auto n = c.query_int(
        "SELECT COUNT(*) FROM skill_embeddings WHERE skill_name = ?1 AND content_hash = ?2",
        skill_name, content_hash);
    if (!n) return fail(n.error());
    return *n > 0;
  });
}

Result<RouteOutcomeCounts> Database::keyword_route_outcomes(std::span<const std::string> keywords) {
  if (keywords.empty()) return RouteOutcomeCounts{};
  std::string sql(kRouteOutcomesHeadSql);
  // Only the number of keywords shapes the SQL: two keywords append "?1, ?2". The texts are bound
  // later, so quotes and percent signs in them are compared literally.
  for (std::size_t i = 0; i < keywords.size(); ++i)
    sql += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
  // The first parenthesis closes the IN list, the second the EXISTS.
  sql += "))";
  return with([&](Connection& c) -> Result<RouteOutcomeCounts> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    // SQLite numbers parameters from 1, so keyword i goes to placeholder i + 1.
    for (std::size_t i = 0; i < keywords.size(); ++i)
      if (auto b = st->bind(static_cast<int>(i + 1), keywords[i]); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // An aggregate without GROUP BY yields one row even when nothing matches, so this branch is a
    // guard and not the way to an empty count.
    if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
    return decode_route_outcomes(*st);
  });
}

}  // namespace orv::db
