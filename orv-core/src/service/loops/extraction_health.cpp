/*
 * Measures how the extraction queue moves and turns the numbers into findings. `run` drives a
 * pass: `gather` reads counts and waits through SQL, `build_findings` compares them without
 * touching the database, and the results go to the findings store one by one. A failed read
 * becomes zero or an empty optional, so a pass goes on with what it has. The subjects raised,
 * accepted or not, are collected on the way and handed over last, because they decide which
 * earlier findings stay live.
 */
#include "loops/extraction_health.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "db/database.h"
#include "loops/findings.h"
#include "util/json_instances.h"

namespace orv::loops::extraction_health {

namespace {

// Goes into the title alone. The day-by-day comparison is written out in `build_findings`, so
// another number here also needs other snapshot fields and another condition there.
constexpr int kBacklogDays = 3;
constexpr double kLagThreshold = 3.0;
constexpr std::int64_t kStalledMinutes = 60;

// Indent -1 gives a single line, and the `replace` handler puts U+FFFD in place of invalid UTF-8,
// where the default handler would throw.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Halves away from zero, as a float.
double rounded(double v) { return std::round(v); }

// Cut toward zero; not-a-number is 0 and values beyond the range saturate.
std::int64_t whole(double v) {
  // Not-a-number fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // The maximum, 2^63 - 1, has no exact double and rounds up to 2^63, the first value that does
  // not fit; hence `>=` and not `>`.
  if (v >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

LoopFinding finding(std::string_view subject, std::string_view bucket, std::string_view severity,
                    std::string title, std::string detail, const nlohmann::json& evidence) {
  return LoopFinding{
      .loop_name = std::string(kLoopName),
      .subject = std::string(subject),
      .bucket = std::string(bucket),
      .severity = std::string(severity),
      .title = std::move(title),
      .detail = std::move(detail),
      .evidence_json = compact(evidence),
  };
}

}  // namespace

// The fraction is cut before the unit is chosen, so 89.99 is still "89 seconds". The divisions cut
// too: 5399 / 60 gives "89 minutes", while 5400 moves on to "1 hours". Negative input stays in the
// seconds branch.
std::string seconds_phrase(double seconds) {
  const std::int64_t s = whole(seconds);
  if (s < 90) return std::to_string(s) + " seconds";
  if (s < 5400) return std::to_string(s / 60) + " minutes";
  return std::to_string(s / 3600) + " hours";
}

// Days begin at 2880 minutes, so the smallest day phrase is "2 days"; 2879 / 60 still reads "47
// hours".
std::string minutes_phrase(std::int64_t minutes) {
  if (minutes < 90) return std::to_string(minutes) + " minutes";
  if (minutes < 2880) return std::to_string(minutes / 60) + " hours";
  return std::to_string(minutes / 1440) + " days";
}

Result<std::int64_t> count_rows(sqlite::Connection& conn, std::string_view sql) {
  return conn.query_int(sql);
}

// Rebuilds a past count from the two timestamps without looking at `state`. With 24 hours, a row
// created 30 hours ago and changed 26 hours ago had moved by then and is left out; one created 80
// hours ago and changed an hour ago counts.
std::int64_t pending_as_of(sqlite::Connection& conn, std::int64_t hours) {
  const std::string modifier = "-" + std::to_string(hours) + " hours";
  // Without the NULL test a row with no `updated_at` would drop out, since a comparison with NULL
  // is not true. `?1` stands twice but is bound once, so both sides use the same moment.
  auto n = conn.query_int(
      "SELECT COUNT(*) FROM extraction_queue WHERE created_at <= datetime('now', ?1) "
      "AND (updated_at IS NULL OR updated_at > datetime('now', ?1))",
      modifier);
  return n ? *n : 0;
}

// Sorts the waits and averages up to two rows from offset (n - 1) / 2. Four waits 10, 20, 30, 60
// give offset 1 and (20 + 30) / 2 = 25; three waits 10, 20, 60 also give offset 1 and (20 + 60) /
// 2 = 40. A single row stands for itself.
std::optional<double> typical_wait_secs(sqlite::Connection& conn, std::string_view window) {
  // Shared by the row query and the counting subquery: the offset is right only while both see the
  // same rows.
  const std::string filter = "WHERE state='done' AND updated_at > datetime('now', '" +
                             std::string(window) + "')";
  const std::string sql =
      "SELECT AVG(secs) FROM ( "
      "SELECT (julianday(updated_at) - julianday(created_at)) * 86400 AS secs "
      "FROM extraction_queue " +
      filter +
      " ORDER BY secs LIMIT 2 OFFSET ( "
      "SELECT (COUNT(*) - 1) / 2 FROM extraction_queue " +
      filter + " ))";
  auto st = conn.prepare(sql);
  if (!st) return std::nullopt;
  auto row = st->step();
  // AVG over no rows still yields one row holding NULL, so the null test is what recognises an
  // empty window.
  if (!row || !*row || st->column_is_null(0)) return std::nullopt;
  return st->column_double(0);
}

ExtractionHealthSnapshot gather(db::Database& core) {
  // The Database's lock is a plain mutex released on every way out of its
  // holder, so an earlier holder that failed never keeps it from us.
  return core.with([](db::Connection& conn) {
    ExtractionHealthSnapshot s;
    // Each count falls back by itself; one failed statement does not spoil the others.
    const auto or_zero = [](const Result<std::int64_t>& n) { return n ? *n : 0; };
    s.pending = or_zero(count_rows(conn, "SELECT COUNT(*) FROM extraction_queue WHERE state='pending'"));
    s.excluded_imports = or_zero(count_rows(
        conn, "SELECT COUNT(*) FROM extraction_queue WHERE state='pending' AND source='import'"));
    // MAX over an empty table is NULL, which leaves the field empty and thereby rules out the
    // stalled finding. The result is tested twice: `m` for the statement, `*m` for the value.
    if (auto m = conn.query_optional_int(
            "SELECT CAST((julianday('now') - julianday(MAX(updated_at))) * 1440 AS INTEGER) "
            "FROM extraction_queue");
        m && *m)
      s.minutes_since_transition = **m;
    // Without pending rows MIN is NULL and the field keeps its 0.
    if (auto m = conn.query_optional_int(
            "SELECT CAST((julianday('now') - julianday(MIN(created_at))) * 1440 AS INTEGER) "
            "FROM extraction_queue WHERE state='pending'");
        m && *m)
      s.oldest_pending_min = **m;
    s.pending_24h = pending_as_of(conn, 24);
    s.pending_48h = pending_as_of(conn, 48);
    s.pending_72h = pending_as_of(conn, 72);
    s.p50_24h_s = typical_wait_secs(conn, "-24 hours");
    s.p50_7d_s = typical_wait_secs(conn, "-7 days");
    return s;
  });
}

std::vector<LoopFinding> build_findings(const ExtractionHealthSnapshot& s,
                                        std::string_view bucket) {
  std::vector<LoopFinding> out;
  // The two counts can fail separately; a total read as 0 beside 5 imports would give -5, hence
  // the floor at 0.
  const std::int64_t pending_now = std::max<std::int64_t>(s.pending - s.excluded_imports, 0);
  // Each step must be strictly larger: 10 > 8 > 6 > 5 raises the finding, 10 > 8 = 8 > 5 does not.
  if (pending_now > 0 && pending_now > s.pending_24h && s.pending_24h > s.pending_48h &&
      s.pending_48h > s.pending_72h) {
    const nlohmann::json evidence = {
        {"excluded_imports", s.excluded_imports}, {"pending_24h", s.pending_24h},
        {"pending_48h", s.pending_48h},           {"pending_72h", s.pending_72h},
        {"pending_now", pending_now},
    };
    out.push_back(finding(
        "queue:backlog", bucket, "notice",
        "The extraction backlog has grown for " + std::to_string(kBacklogDays) + " days running",
        std::to_string(pending_now) + " conversations are waiting to be turned into memory, up from " +
            std::to_string(s.pending_24h) + " a day ago and " + std::to_string(s.pending_72h) +
            " three days ago. Anything still in this queue has not taught orv anything yet.",
        evidence));
  }
  // The test for a positive week also guards the division below. With a week of 1.234 the limit is
  // 3.702, so a day of 4.0 raises; exactly three times does not.
  if (s.p50_24h_s && s.p50_7d_s && *s.p50_7d_s > 0 &&
      *s.p50_24h_s > kLagThreshold * *s.p50_7d_s) {
    const double day = *s.p50_24h_s;
    const double week = *s.p50_7d_s;
    // Rounding touches the evidence only, after the comparison. 4.0 / 1.234 is kept as 3.24: times
    // 100, rounded to 324, divided again.
    const nlohmann::json evidence = {
        {"multiple", rounded(day / week * 100.0) / 100.0},
        {"p50_24h_s", rounded(day)},
        {"p50_7d_s", rounded(week)},
        {"threshold", kLagThreshold},
    };
    out.push_back(finding("queue:lag", bucket, "notice",
                          "Conversations are taking much longer to become memory than usual",
                          "Today the typical wait is " + seconds_phrase(day) + ", against " +
                              seconds_phrase(week) + " over the past week.",
                          evidence));
  }
  // Uses the full pending count, imports included, unlike the backlog check: a queue holding
  // nothing but imports can still be stalled. Exactly 60 minutes is enough.
  if (s.pending > 0 && s.minutes_since_transition &&
      *s.minutes_since_transition >= kStalledMinutes) {
    const nlohmann::json evidence = {
        {"minutes_since_transition", *s.minutes_since_transition},
        {"oldest_pending_min", s.oldest_pending_min},
        {"pending", s.pending},
        {"threshold_min", kStalledMinutes},
    };
    out.push_back(finding("queue:stalled", bucket, "warn", "Extraction has stopped moving",
                          std::to_string(s.pending) +
                              " conversation(s) are waiting and nothing has been processed for " +
                              minutes_phrase(*s.minutes_since_transition) +
                              ". The oldest has been waiting " +
                              minutes_phrase(s.oldest_pending_min) + ".",
                          evidence));
  }
  return out;
}

std::uint64_t run(db::Database& core, std::string_view bucket) {
  // The snapshot's hold on the database ends before the first write; `upsert_finding` takes its
  // own.
  const std::vector<LoopFinding> built = build_findings(gather(core), bucket);
  std::uint64_t accepted = 0;
  std::vector<std::string> subjects;
  subjects.reserve(built.size());
  for (const LoopFinding& f : built) {
    // Noted before the write, so a rejected finding still counts as raised and `resolve_absent`
    // leaves an earlier one with that subject alone.
    subjects.push_back(f.subject);
    auto id = findings::upsert_finding(core, f);
    if (!id) {
      std::fprintf(stderr, "[extraction-health] finding rejected: %s\n",
                   id.error().message().c_str());
      continue;
    }
    ++accepted;
  }
  (void)findings::resolve_absent(core, kLoopName, subjects);
  // Counts refreshed findings as well as new ones, since an upsert returns the id in both cases.
  return accepted;
}

}  // namespace orv::loops::extraction_health
