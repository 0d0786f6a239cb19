// The extraction queue's statements. Ages and back-off are computed inside
// SQLite from datetime('now') texts, so every process agrees on the clock
// that updated_at was written with; only the quota markers read the C clock.
#include "db/extraction_queue.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "util/env.h"

namespace orv::db::extraction_queue {
namespace {

// Keeps one row per source and conversation, holding the span still to extract and its state.
// `enqueue` opens or widens a row, `claim_next` moves one to 'extracting', and the claim functions
// then settle it as done, pending, skipped or failed. The `record_*` functions write an outcome
// directly, with no claim needed. `last_error` doubles as control data: a quota marker or a skip
// reason stored there decides when `claim_next` may take the row again. Writes that fail are only
// reported, so callers get no sign of them.
constexpr int kBusyTimeoutMs = 2000;


// 14 characters long, which is why the claim's SQL reads the deadline with `substr(last_error,
// 15)`. That SQL also spells the prefix out in its LIKE patterns, so a change here must be made
// there too.
constexpr std::string_view kParkPrefix = "budget_parked:";
// `pending_spans` finds deferred rows by comparing `last_error` with this exact text, so rows
// stored under a different wording would no longer be listed.
constexpr std::string_view kDeferredReason =
    "deferred: an earlier conversation in this batch failed; retried before the job closes";

// Seconds since the row's `updated_at`. It is a macro so that the preprocessor can join it into
// the surrounding SQL literals.
#define ORV_EQ_AGE \
  "(CAST(strftime('%s','now') AS INTEGER) - CAST(strftime('%s', updated_at) AS INTEGER))"

// Back-off by consecutive failures; the claim's SQL spells the same table.
std::int64_t backoff_secs(std::int64_t attempts) {
  // Zero counted failures means no wait, which is what a row has when only quota errors, adding 0
  // attempts, have hit it.
  if (attempts <= 0) return 0;
  switch (attempts) {
    case 1:
      return 60;
    case 2:
      return 300;
    case 3:
      return 1500;
    case 4:
      return 7200;
    default:
      return 43200;
  }
}

std::int64_t unix_now() {
  // `std::time` returns -1 on failure; that becomes 0, so the marker arithmetic never starts from
  // a negative time.
  const std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

// Written in one call so that lines of concurrent threads never interleave.
void report(std::string_view op, const Error& error) {
  if (!env::is_set("DEBUG")) return;
  std::string line = "[extraction-queue] ";
  line.append(op).append(" failed (non-fatal): ").append(error.chain()).append("\n");
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Runs one statement on a fresh connection; a failure only reported.
template <class... Args>
void run(std::string_view op, const Path& db, std::string_view sql, const Args&... args) {
  auto conn = ensure_table(db);
  if (!conn) return report(op, conn.error());
  if (auto r = conn->execute(sql, args...); !r) report(op, r.error());
}

// The last_error and attempt increment of a failure: a quota error parks
// without counting.
std::pair<std::string, std::int64_t> failure_of(std::string_view error_text) {
  // The marker replaces the error text instead of joining it, because `claim_next` and
  // `in_backoff` parse the deadline from the start of `last_error`.
  if (auto marker = quota_park_marker(error_text, unix_now())) return {*std::move(marker), 0};
  return {std::string(error_text), 1};
}

// Reads the number at the start of `text` and ignores what follows it. Text without a leading
// number gives nothing, and so does a value too large for 64 bits.
std::optional<std::int64_t> leading_int(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

// Opens a new connection and runs the table's SQL on it each time, so that SQL must stay harmless
// when the table already exists. Every function here that touches the database starts with this
// call.
Result<Connection> ensure_table(const Path& db) {
  auto conn = Connection::open(db.string(), kReadWrite | kCreate);
  if (!conn) return conn;
  // Set before the batch below, so that creating the table also waits up to two seconds for
  // another connection's lock instead of failing at once.
  conn->set_busy_timeout(kBusyTimeoutMs);
  if (auto st = conn->execute_batch(kExtractionQueueTableSql); !st) return fail(st.error());
  return conn;
}

// Widens an existing row rather than adding a second one. A pending row 5-10 given 8-20 becomes
// 5-20, while a done row 0-10 given 11-20 restarts as pending 11-20, since its old span is
// finished. A row being extracted keeps its state and only its span grows; `complete_claim` later
// sends the added part back to pending. `updated_at` moves only when a done or skipped row is
// reopened, so new messages neither prolong a failed row's back-off nor make a running claim look
// younger.
void enqueue(const Path& db, std::string_view source, std::string_view conversation_id,
             std::int64_t span_start, std::int64_t span_end) {
  // SET expressions all read the row as it was, so the CASEs see the old state.
  run("enqueue", db,
      "INSERT INTO extraction_queue (source, conversation_id, span_start, span_end, state, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, 'pending', datetime('now')) "
      "ON CONFLICT(source, conversation_id) DO UPDATE SET "
      "span_start = CASE WHEN state = 'done' THEN excluded.span_start "
      "ELSE MIN(span_start, excluded.span_start) END, "
      "span_end = MAX(span_end, excluded.span_end), "
      "updated_at = CASE WHEN state IN ('done', 'skipped') THEN datetime('now') ELSE updated_at "
      "END, "
      "state = CASE WHEN state IN ('done', 'skipped') THEN 'pending' ELSE state END",
      source, conversation_id, span_start, span_end);
}

// Overwrites the span and clears the failure data whatever state the row was in, but adds `facts`
// to the running total, so a conversation extracted in several passes keeps the sum.
void record_done(const Path& db, std::string_view source, std::string_view conversation_id,
                 std::int64_t span_start, std::int64_t span_end, std::int64_t facts) {
  run("record_done", db,
      "INSERT INTO extraction_queue (source, conversation_id, span_start, span_end, state, "
      "attempts, last_error, facts_written, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 'done', 0, NULL, ?5, datetime('now')) "
      "ON CONFLICT(source, conversation_id) DO UPDATE SET span_start = excluded.span_start, "
      "span_end = excluded.span_end, state = 'done', attempts = 0, last_error = NULL, "
      "facts_written = facts_written + excluded.facts_written, updated_at = datetime('now')",
      source, conversation_id, span_start, span_end, facts);
}

// Inserts or overwrites the row as failed. `?6` is the increment from `failure_of`: an ordinary
// error makes a new row start at 1 attempt, and a quota error leaves the count as it was.
void record_failed(const Path& db, std::string_view source, std::string_view conversation_id,
                   std::int64_t span_start, std::int64_t span_end, std::string_view error_text) {
  const auto [last_error, increment] = failure_of(error_text);
  run("record_failed", db,
      "INSERT INTO extraction_queue (source, conversation_id, span_start, span_end, state, "
      "attempts, last_error, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 'failed', ?6, ?5, datetime('now')) "
      "ON CONFLICT(source, conversation_id) DO UPDATE SET span_start = excluded.span_start, "
      "span_end = excluded.span_end, state = 'failed', attempts = attempts + ?6, "
      "last_error = excluded.last_error, updated_at = datetime('now')",
      source, conversation_id, span_start, span_end, last_error, increment);
}

// Leaves `attempts` of an existing row alone, so a skip does not wipe out earlier failures. The
// reason matters: 'awaiting_reply' lets `claim_next` take the row again after its grace period,
// and other reasons keep it skipped until `enqueue` reopens it.
void record_skipped(const Path& db, std::string_view source, std::string_view conversation_id,
                    std::int64_t span_start, std::int64_t span_end, std::string_view reason) {
  run("record_skipped", db,
      "INSERT INTO extraction_queue (source, conversation_id, span_start, span_end, state, "
      "attempts, last_error, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 'skipped', 0, ?5, datetime('now')) "
      "ON CONFLICT(source, conversation_id) DO UPDATE SET span_start = excluded.span_start, "
      "span_end = excluded.span_end, state = 'skipped', last_error = excluded.last_error, "
      "updated_at = datetime('now')",
      source, conversation_id, span_start, span_end, reason);
}

// Takes the claimable row with the lowest `span_start`. Besides pending rows, that covers failed
// rows whose back-off or quota deadline has passed, skipped rows awaiting a reply for
// `grace_secs`, and claims 900 seconds old, whose worker is taken to be gone. An empty result
// means either no such row or a reported failure.
std::optional<QueueClaim> claim_next(const Path& db, std::string_view source,
                                     std::int64_t grace_secs) {
  auto conn = ensure_table(db);
  if (!conn) {
    report("claim_next", conn.error());
    return std::nullopt;
  }
  // Choosing and claiming are one write statement: SQLite takes the write
  // lock before the inner SELECT runs, so no other claimer can pick the
  // same row in between.
  auto st = conn->prepare(
      "UPDATE extraction_queue SET state = 'extracting', updated_at = datetime('now') "
      "WHERE rowid = (SELECT rowid FROM extraction_queue WHERE source = ?1 AND ("
      " state = 'pending'"
      " OR (state = 'failed' AND last_error LIKE 'budget_parked:%'"
      "     AND CAST(strftime('%s','now') AS INTEGER) >= CAST(substr(last_error, 15) AS INTEGER))"
      " OR (state = 'failed' AND (last_error IS NULL OR last_error NOT LIKE 'budget_parked:%')"
      "     AND " ORV_EQ_AGE
      " >= CASE WHEN attempts <= 0 THEN 0 WHEN attempts = 1 THEN 60"
      "     WHEN attempts = 2 THEN 300 WHEN attempts = 3 THEN 1500 WHEN attempts = 4 THEN 7200"
      "     ELSE 43200 END)"
      " OR (state = 'extracting' AND " ORV_EQ_AGE
      " >= 900)"
      " OR (state = 'skipped' AND last_error = 'awaiting_reply' AND " ORV_EQ_AGE
      " >= ?2)"
      ") ORDER BY span_start ASC LIMIT 1) "
      "RETURNING conversation_id, span_start, span_end, attempts");
  if (!st) {
    report("claim_next", st.error());
    return std::nullopt;
  }
  if (auto b = st->bind_all(source, grace_secs); !b) {
    report("claim_next", b.error());
    return std::nullopt;
  }
  auto row = st->step();
  if (!row) {
    report("claim_next", row.error());
    return std::nullopt;
  }
  if (!*row) return std::nullopt;
  // Copied out before the next `step`, after which the columns can no longer be read. The attempt
  // count is that of earlier failures, as claiming does not raise it.
  QueueClaim claim{st->column_text(0), st->column_int(1), st->column_int(2), st->column_int(3)};
  // RETURNING rows are handed out before the change is final: finish the
  // statement so the claim is committed, or report it lost.
  if (auto rest = st->step(); !rest) {
    report("claim_next", rest.error());
    return std::nullopt;
  }
  return claim;
}

// Compares the processed end with the row's current `span_end`, which `enqueue` may have raised
// meanwhile. A claim on 5-10 that grew to 5-20 and was processed to 10 returns to pending as
// 11-20; otherwise the row is done. Like the other claim functions, it changes nothing unless the
// row is still 'extracting'.
void complete_claim(const Path& db, std::string_view source, std::string_view conversation_id,
                    std::int64_t processed_end, std::int64_t facts) {
  run("complete_claim", db,
      "UPDATE extraction_queue SET "
      "state = CASE WHEN span_end > ?3 THEN 'pending' ELSE 'done' END, "
      "span_start = CASE WHEN span_end > ?3 THEN ?3 + 1 ELSE span_start END, "
      "attempts = 0, last_error = NULL, facts_written = facts_written + ?4, "
      "updated_at = datetime('now') "
      "WHERE source = ?1 AND conversation_id = ?2 AND state = 'extracting'",
      source, conversation_id, processed_end, facts);
}

// Counts the facts up to `processed_end` and parks the remainder as skipped, starting one past it.
// With the reason 'awaiting_reply', `claim_next` offers that remainder again later.
void complete_claim_partial(const Path& db, std::string_view source,
                            std::string_view conversation_id, std::int64_t processed_end,
                            std::int64_t facts, std::string_view reason) {
  run("complete_claim_partial", db,
      "UPDATE extraction_queue SET state = 'skipped', span_start = ?3 + 1, attempts = 0, "
      "last_error = ?5, facts_written = facts_written + ?4, updated_at = datetime('now') "
      "WHERE source = ?1 AND conversation_id = ?2 AND state = 'extracting'",
      source, conversation_id, processed_end, facts, reason);
}

// Keeps the span untouched, so the retry covers the whole claim again. The new `updated_at` starts
// the back-off that `claim_next` measures.
void fail_claim(const Path& db, std::string_view source, std::string_view conversation_id,
                std::string_view error_text) {
  const auto [last_error, increment] = failure_of(error_text);
  run("fail_claim", db,
      "UPDATE extraction_queue SET state = 'failed', last_error = ?3, attempts = attempts + ?4, "
      "updated_at = datetime('now') "
      "WHERE source = ?1 AND conversation_id = ?2 AND state = 'extracting'",
      source, conversation_id, last_error, increment);
}

void skip_claim(const Path& db, std::string_view source, std::string_view conversation_id,
                std::string_view reason) {
  run("skip_claim", db,
      "UPDATE extraction_queue SET state = 'skipped', last_error = ?3, "
      "updated_at = datetime('now') "
      "WHERE source = ?1 AND conversation_id = ?2 AND state = 'extracting'",
      source, conversation_id, reason);
}

// Replaces the single row under this key, so only the latest cycle is kept; `stats` turns it into
// an age.
void touch_cycle(const Path& db) {
  run("touch_cycle", db,
      "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, datetime('now'))", kLastCycleKey);
}

// Answers whether a failed row must still wait, by the same rules as `claim_next` but without
// claiming. A missing row, another state or a database error all answer false, so the caller goes
// ahead.
bool in_backoff(const Path& db, std::string_view source, std::string_view conversation_id) {
  auto conn = ensure_table(db);
  if (!conn) return false;
  auto st = conn->prepare("SELECT attempts, " ORV_EQ_AGE
                          ", ifnull(last_error, '') "
                          "FROM extraction_queue "
                          "WHERE source = ?1 AND conversation_id = ?2 AND state = 'failed'");
  if (!st || !st->bind_all(source, conversation_id)) return false;
  auto row = st->step();
  if (!row || !*row) return false;
  const std::int64_t attempts = st->column_int(0);
  const std::int64_t age = st->column_int(1);
  const std::string last_error = st->column_text(2);
  if (last_error.starts_with(kParkPrefix)) {
    std::string_view rest = std::string_view(last_error).substr(kParkPrefix.size());
    const auto start = rest.find_first_not_of(" \t\r\n\f\v");
    if (start != std::string_view::npos) {
      rest.remove_prefix(start);
      const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n\f\v"));
      std::int64_t until = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), until);
      // The deadline counts only if the whole first word is a number; otherwise the row falls
      // through to the ordinary back-off by attempts.
      if (ec == std::errc() && end == word.data() + word.size()) return unix_now() < until;
    }
  }
  return age < backoff_secs(attempts);
}

// Lists failed and deferred import rows without claiming them or checking their back-off. In the
// pattern, a backslash makes `%` and `_` literal, so the caller must escape ids that contain them.
std::vector<PendingSpan> pending_spans(const Path& db, std::string_view like_pattern) {
  std::vector<PendingSpan> out;
  auto conn = ensure_table(db);
  if (!conn) return out;
  auto st = conn->prepare(
      "SELECT conversation_id, span_start, span_end, attempts, state FROM extraction_queue "
      "WHERE source = 'import' AND conversation_id LIKE ?1 ESCAPE '\\' "
      "AND (state = 'failed' OR (state = 'skipped' AND last_error = ?2)) "
      "ORDER BY span_start ASC");
  if (!st || !st->bind_all(like_pattern, kDeferredReason)) return out;
  for (;;) {
    auto row = st->step();
    // An error midway drops the rows already gathered, so the caller never takes a partial list
    // for the full one.
    if (!row) return {};
    if (!*row) break;
    auto id = st->read_text(0);
    auto start = st->read_int(1);
    auto end = st->read_int(2);
    auto attempts = st->read_int(3);
    auto state = st->read_text(4);
    if (!id || !start || !end || !attempts || !state) continue;
    out.push_back({*std::move(id), *start, *end, *attempts, *std::move(state)});
  }
  return out;
}

// Failure of the counting query, or of preparing the recent-failures query, fails the whole call.
Result<QueueStats> stats(const Path& db) {
  auto conn = ensure_table(db);
  if (!conn) return fail(conn.error());
  QueueStats s;
  {
    // Each comparison yields 0 or 1, so its sum is a count. On an empty table SUM gives NULL,
    // which COALESCE turns into 0.
    auto st = conn->prepare(
        "SELECT COALESCE(SUM(state = 'done'), 0), COALESCE(SUM(state = 'failed'), 0), "
        "COALESCE(SUM(state = 'skipped'), 0), COALESCE(SUM(state = 'pending'), 0), "
        "COALESCE(SUM(state = 'extracting'), 0), COALESCE(SUM(facts_written), 0) "
        "FROM extraction_queue");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
    std::int64_t* fields[] = {&s.done,    &s.failed,     &s.skipped,
                              &s.pending, &s.extracting, &s.total_facts_written};
    for (int i = 0; i < 6; ++i) {
      auto v = st->read_int(i);
      if (!v) return fail(v.error());
      *fields[i] = *v;
    }
  }
  if (auto oldest = conn->query_optional_int("SELECT MAX(" ORV_EQ_AGE
                                             ") FROM extraction_queue WHERE state = 'pending'")) {
    s.oldest_pending_secs = *oldest;
  }
  {
    // Timestamps have one-second resolution, so `rowid` settles the order of failures recorded
    // within the same second.
    auto st = conn->prepare("SELECT source, conversation_id, attempts, " ORV_EQ_AGE
                            ", last_error FROM extraction_queue WHERE state = 'failed' "
                            "ORDER BY updated_at DESC, rowid DESC LIMIT 10");
    if (!st) return fail(st.error());
    // An error while stepping ends the loop and keeps the failures read so far.
    for (auto row = st->step(); row && *row; row = st->step()) {
      auto source = st->read_text(0);
      auto id = st->read_text(1);
      auto attempts = st->read_int(2);
      auto age = st->read_int(3);
      auto last_error = st->read_optional_text(4);
      if (!source || !id || !attempts || !age || !last_error) continue;
      s.recent_failures.push_back(
          {*std::move(source), *std::move(id), *attempts, *age, last_error->value_or("")});
    }
  }
  if (auto ago = conn->query_optional_int(
          "SELECT CAST(strftime('%s','now') AS INTEGER) - CAST(strftime('%s', value) AS INTEGER) "
          "FROM metadata WHERE key = ?1",
          kLastCycleKey)) {
    s.last_cycle_secs_ago = *ago;
  }
  return s;
}

// Builds the text that parks a row until a quota resets, or nothing for other errors. With `now`
// 1000000, midnight UTC is 36800 seconds away, so a "free_daily_global" error gives
// "budget_parked:1036860 free_daily_global", including the extra 60 seconds. The first code
// matched in the order below wins.
std::optional<std::string> quota_park_marker(std::string_view error_text, std::int64_t now) {
  if (now < 0) now = 0;
  // Ranges from 1 to 86400: exactly at midnight it gives a full day, not zero.
  const std::int64_t to_midnight = 86400 - now % 86400;
  std::string_view code;
  std::int64_t wait = 0;
  if (error_text.find(R"("code":"daily_pot")") != std::string_view::npos) {
    code = "daily_pot";
    wait = quota_reset_secs(error_text).value_or(3600);
  } else if (error_text.find(R"("code":"free_daily_global")") != std::string_view::npos) {
    code = "free_daily_global";
    wait = to_midnight;
  } else if (error_text.find(R"("code":"cloud_global")") != std::string_view::npos) {
    code = "cloud_global";
    wait = quota_reset_secs(error_text).value_or(to_midnight);
  } else {
    return std::nullopt;
  }
  // Bounds the wait to between one minute and 26 hours, so neither a zero nor a huge reset value
  // from the error text is used as it stands.
  wait = std::clamp<std::int64_t>(wait, 60, 93600);
  return std::string(kParkPrefix) + std::to_string(now + wait + 60) + " " + std::string(code);
}

// Digits must follow the colon directly; a space, quote or minus sign there gives nothing, and the
// caller uses its fallback. "120.5" reads as 120.
std::optional<std::int64_t> quota_reset_secs(std::string_view error_text) {
  constexpr std::string_view kKey = R"("resets_in_seconds":)";
  const auto at = error_text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = error_text.substr(at + kKey.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  return leading_int(rest.substr(0, digits));
}

}  // namespace orv::db::extraction_queue
