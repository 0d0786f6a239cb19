// The extraction queue: one row per conversation and extraction lane in
// `extraction_queue` of the core file, with its state, the span of messages
// still to do (or last attempted), consecutive failures, the last error or
// skip reason and the facts written so far. Extractors claim rows, finish
// their claims, or record outcomes directly; `mem extract-status` reads the
// statistics.
//
// Every operation takes the core file's path, opens its own connection
// (creating the table when the file never had it), does its work and closes
// it, so calls from any thread or process meet only in SQLite's locking. A
// claim is one statement: two claimers never get the same row. Finishing a
// claim changes a row only while it is still extracting, so a late finish
// of a claim that was taken over changes nothing.
//
// The writers and claim_next never fail towards their caller: a failure is
// one "[extraction-queue] <op> failed (non-fatal): <error>" line on standard
// error when DEBUG is set, and nothing otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db::extraction_queue {

// The table and its index, as migration 79 of the core file made them; the
// queue's own open uses the same text for a file that was never migrated.
inline constexpr std::string_view kExtractionQueueTableSql = R"sql(
CREATE TABLE IF NOT EXISTS extraction_queue (
    source TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    span_start INTEGER NOT NULL DEFAULT 0,
    span_end INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    facts_written INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (source, conversation_id)
);
CREATE INDEX IF NOT EXISTS idx_extraction_queue_state ON extraction_queue (state);
)sql";


using Path = std::filesystem::path;

// A claimed row: the span to extract and the failures before this claim.
struct QueueClaim {
  std::string conversation_id;
  std::int64_t span_start = 0;
  std::int64_t span_end = 0;
  std::int64_t attempts = 0;

  friend bool operator==(const QueueClaim&, const QueueClaim&) = default;
};

// An import row still to be retried before its job closes.
struct PendingSpan {
  std::string conversation_id;
  std::int64_t span_start = 0;
  std::int64_t span_end = 0;
  std::int64_t attempts = 0;
  std::string state;

  friend bool operator==(const PendingSpan&, const PendingSpan&) = default;
};

// One failed row; last_error empty when it is NULL.
struct QueueFailure {
  std::string source;
  std::string conversation_id;
  std::int64_t attempts = 0;
  std::int64_t age_secs = 0;
  std::string last_error;

  friend bool operator==(const QueueFailure&, const QueueFailure&) = default;
};

struct QueueStats {
  std::int64_t done = 0;
  std::int64_t failed = 0;
  std::int64_t skipped = 0;
  std::int64_t pending = 0;
  std::int64_t extracting = 0;
  std::int64_t total_facts_written = 0;
  // Age of the oldest pending row.
  std::optional<std::int64_t> oldest_pending_secs;
  // At most 10, most recently updated first.
  std::vector<QueueFailure> recent_failures;
  // Seconds since the extractor's last cycle heartbeat.
  std::optional<std::int64_t> last_cycle_secs_ago;
};

// The metadata key of the gateway extractor's cycle heartbeat.
inline constexpr std::string_view kLastCycleKey = "extraction_last_cycle_at";

// --- Work arriving, and outcomes recorded without a claim ---

// New messages for a conversation: a new row is pending; a done or skipped
// row becomes pending again (a done row's span restarting at span_start);
// a pending, failed or extracting row keeps its state and its clock. The
// span only ever widens otherwise.
void enqueue(const Path& db, std::string_view source, std::string_view conversation_id,
             std::int64_t span_start, std::int64_t span_end);
void record_done(const Path& db, std::string_view source, std::string_view conversation_id,
                 std::int64_t span_start, std::int64_t span_end, std::int64_t facts);
// A quota error parks the row (see quota_park_marker) without counting as a
// failure; any other error counts one more attempt.
void record_failed(const Path& db, std::string_view source, std::string_view conversation_id,
                   std::int64_t span_start, std::int64_t span_end, std::string_view error_text);
void record_skipped(const Path& db, std::string_view source, std::string_view conversation_id,
                    std::int64_t span_start, std::int64_t span_end, std::string_view reason);

// --- Claims ---

// Claims the claimable row of `source` with the smallest span_start:
// pending; failed past its back-off (0, 60, 300, 1500, 7200, then 43200
// seconds by attempts) or past its quota park; extracting for 900 seconds
// or more (a lease that ran out); skipped "awaiting_reply" for at least
// `grace_secs`. Nothing when none is claimable, or on failure.
std::optional<QueueClaim> claim_next(const Path& db, std::string_view source,
                                     std::int64_t grace_secs);
// Success up to processed_end: done, or pending from processed_end + 1 when
// the span reaches past it.
void complete_claim(const Path& db, std::string_view source, std::string_view conversation_id,
                    std::int64_t processed_end, std::int64_t facts);
// Part of the span done; skipped with `reason`, the rest from processed_end + 1.
void complete_claim_partial(const Path& db, std::string_view source,
                            std::string_view conversation_id, std::int64_t processed_end,
                            std::int64_t facts, std::string_view reason);
void fail_claim(const Path& db, std::string_view source, std::string_view conversation_id,
                std::string_view error_text);
void skip_claim(const Path& db, std::string_view source, std::string_view conversation_id,
                std::string_view reason);

// --- Heartbeat and reads ---

// Stamps kLastCycleKey in `metadata` with the current time.
void touch_cycle(const Path& db);
// Whether the failed row must not be retried yet; false on any failure.
bool in_backoff(const Path& db, std::string_view source, std::string_view conversation_id);
// The import rows matching `like_pattern` (LIKE with "\" escaping) that are
// failed, or deferred by an earlier failure of their batch; by span_start.
// Empty on any failure.
std::vector<PendingSpan> pending_spans(const Path& db, std::string_view like_pattern);
// Counts by state, facts, the oldest pending age, the latest failures and
// the heartbeat's age.
Result<QueueStats> stats(const Path& db);

// --- Internals, exposed for their tests ---

// The file opened read-write (created when missing), a 2-second busy wait,
// and the table and its index created when absent.
Result<Connection> ensure_table(const Path& db);
// "budget_parked:<until> <code>" when `error_text` is a quota error, for the
// clock reading `now` (Unix seconds); nothing for any other error.
std::optional<std::string> quota_park_marker(std::string_view error_text, std::int64_t now);
// The digits right after the first "resets_in_seconds": of the text.
std::optional<std::int64_t> quota_reset_secs(std::string_view error_text);

}  // namespace orv::db::extraction_queue
