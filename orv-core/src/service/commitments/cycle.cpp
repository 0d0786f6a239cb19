// The commitments lane run; see cycle.h.
#include "commitments/cycle.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "commitments/chase.h"
#include "commitments/due.h"
#include "commitments/extraction.h"
#include "commitments/patterns.h"
#include "commitments/similarity.h"
#include "commitments/tz_nudge.h"
#include "db/database.h"
#include "db/open_loops.h"
#include "db/rows.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::commitments {

namespace {

// Measured in bytes on the trimmed text; a message of exactly this size still passes.
constexpr std::size_t kMaxPayloadBytes = 6000;

// Compared as prefixes of the conversation id, so one entry covers every id that begins with it.
constexpr std::array<std::string_view, 6> kSkippedConversations = {
    "orv-heartbeat", "workbench:skill-console", "workbench:integrat", "brainctx:", "replay", "fx-"};
constexpr std::array<std::string_view, 3> kSkippedOpenings = {"###", "<orv", "# "};

// At most 8 bytes of the turn id, never splitting a character.
std::string_view short_turn(std::string_view turn_id) {
  // In UTF-8 a byte of the form 10xxxxxx continues a character. If a two-byte character fills
  // bytes 7 and 8, the cut moves from 8 back to 7 and drops it whole. The size check keeps a short
  // id from being read past its end.
  std::size_t n = std::min<std::size_t>(8, turn_id.size());
  while (n > 0 && n < turn_id.size() && (static_cast<unsigned char>(turn_id[n]) & 0xC0) == 0x80)
    --n;
  return turn_id.substr(0, n);
}

// Column numbers follow the select list in user_messages_after, so the two must change together.
// Only the payload is read as optional; passes_filters later rejects a row without one.
Result<LaneMessage> read_message(const db::Statement& st) {
  LaneMessage m;
  auto id = st.read_int(0);
  if (!id) return fail(id.error());
  m.id = *id;
  auto turn = st.read_text(1);
  if (!turn) return fail(turn.error());
  m.turn_id = std::move(*turn);
  auto conv = st.read_text(2);
  if (!conv) return fail(conv.error());
  m.conversation_id = std::move(*conv);
  auto source = st.read_text(3);
  if (!source) return fail(source.error());
  m.source = std::move(*source);
  auto at = st.read_text(4);
  if (!at) return fail(at.error());
  m.at = std::move(*at);
  auto payload = st.read_optional_text(5);
  if (!payload) return fail(payload.error());
  m.payload = std::move(*payload);
  return m;
}

}  // namespace

Result<std::vector<LaneMessage>> user_messages_after(db::Database& db, std::int64_t cursor,
                                                     std::int64_t limit) {
  return db.with([&](db::Connection& c) -> Result<std::vector<LaneMessage>> {
    // Ascending ids are what lets run_lane treat its cursor as "everything up to here is dealt
    // with".
    auto st = c.prepare(
        "SELECT id, turn_id, conversation_id, source, at, payload FROM turn_events WHERE kind = "
        "'user/message' AND id > ?1 ORDER BY id LIMIT ?2");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(cursor, limit); !b) return fail(b.error());
    return db::collect_rows(*st, read_message);
  });
}

Status advance_commitment_lane(db::Database& db, std::int64_t cursor, std::int64_t turns,
                               std::int64_t calls, std::string_view now_text) {
  return db.with([&](db::Connection& c) -> Status {
    // The UPDATE below touches row 1 only; if that row did not exist, it would change nothing and
    // report no error.
    if (auto n = c.execute("INSERT OR IGNORE INTO commitment_lane_state (id) VALUES (1)"); !n)
      return fail(n.error());
    // MAX keeps the cursor from moving backwards: with 50 stored, passing 40 leaves 50, while the
    // turn and call counts are still added.
    auto n = c.execute(
        "UPDATE commitment_lane_state SET last_event_id = MAX(last_event_id, ?1), turns_seen = "
        "turns_seen + ?2, calls = calls + ?3, last_cycle_at = ?4 WHERE id = 1",
        cursor, turns, calls, now_text);
    if (!n) return fail(n.error());
    return {};
  });
}

// A time that does not parse counts as outside the window, so such a turn is given up instead of
// being retried on each run. An age of exactly the window's length is outside too.
bool within_retry_window(std::string_view at, user_time::UtcDateTime now) {
  auto when = user_time::parse_db_datetime(at);
  return when && now - *when < std::chrono::hours(kRetryWindowHours);
}

// Messages from the "hook" source pass only when from_coding is set. Size and openings are judged
// on the trimmed text, and only the last check uses the cleaned message.
bool passes_filters(const LaneMessage& m, bool from_coding) {
  for (auto prefix : kSkippedConversations)
    if (m.conversation_id.starts_with(prefix)) return false;
  if (m.source == "hook" && !from_coding) return false;
  if (!m.payload) return false;
  const std::string_view text = util::trim(*m.payload);
  if (text.empty() || text.size() > kMaxPayloadBytes) return false;
  for (auto opening : kSkippedOpenings)
    if (text.starts_with(opening)) return false;
  if (!prefilter_candidate(text)) return false;
  return !is_plain_request(clean_message(text));
}

// The cursor is stored once, at the end, so an error returned along the way leaves it in place and
// the next run reads the same messages again.
Result<CommitmentCycleReport> run_lane(db::Database& db, const LaneInputs& in) {
  auto state = db.commitment_lane_state();
  if (!state) return fail(state.error().context("commitment_lane_state"));

  CommitmentCycleReport report;
  report.tz_source = std::string(tz_source(in.zone));
  const std::string now_text = fmt_instant(in.now);

  auto primed = db.commitment_lane_primed();
  if (!primed) return fail(primed.error().context("commitment_lane_primed"));
  // The first run only moves the cursor to the newest event and returns, so messages from before
  // the lane existed are not sent for extraction.
  if (!*primed) {
    auto top = db.max_turn_event_id();
    if (!top) return fail(top.error().context("turn_events_max_id"));
    if (auto s = advance_commitment_lane(db, *top, 0, 0, now_text); !s)
      return fail(s.error().context("prime cursor"));
    report.primed_to = *top;
    return report;
  }

  // Placed before the messages are read, so overdue loops are chased even on a run that finds
  // nothing new.
  report.chased = chase_overdue(db, in.now, in.zone);

  auto rows = user_messages_after(db, state->last_event_id, in.limit);
  if (!rows) return fail(rows.error().context("user messages after cursor"));
  if (rows->empty()) return report;

  auto open = db.list_open_loops(true, "commitment");
  if (!open) return fail(open.error());
  RecordRun run{.db = db,
                .now = in.now,
                .zone = in.zone,
                .report = report,
                .open_keys = loop_keys(*open),
                .stored_keys = {},
                .close_targets = open_commitment_whats(*open)};

  const bool from_coding = env_truthy(env::get("ORV_COMMITMENTS_FROM_CODING"));
  std::int64_t cursor = state->last_event_id;
  for (const auto& row : *rows) {
    // Advances before filtering, so rejected messages are passed for good and not scanned again.
    cursor = std::max(cursor, row.id);
    ++report.scanned;
    if (!passes_filters(row, from_coding)) continue;

    ++report.candidates;
    // Counted before the outcome is known, so failed calls are included in the stored total.
    ++report.calls;
    auto answer = extract(in.config, build_user_prompt(*row.payload, in.now, in.zone, in.speaker));
    if (!answer) {
      ++report.errors;
      // Steps back to just before the failed row and stops. With rows 10, 12 and 15 and a failure
      // on 12, the cursor becomes 11, so the next run starts again at 12 and does not repeat 10.
      if (within_retry_window(row.at, in.now)) {
        fmt::print(stderr, "[commitments] turn {}: {} — will retry on the next pass\n",
                   short_turn(row.turn_id), answer.error().chain());
        cursor = row.id - 1;
        report.retry_from = row.id;
        break;
      }
      // The cursor already stands on this row, so continuing passes it for good and one lasting
      // failure cannot block later messages.
      fmt::print(stderr, "[commitments] turn {}: {} — older than {} h, giving up on it\n",
                 short_turn(row.turn_id), answer.error().chain(), kRetryWindowHours);
      ++report.given_up;
      continue;
    }
    auto [commitments, closes] = parse_answer(*answer);
    if (auto s = record_answer(run, row, commitments, closes); !s) return fail(s.error());
  }

  // Counts only the rows the cursor has passed. In the example above that is 1, although 2 were
  // scanned, so the retried turn is not counted twice.
  std::int64_t turns = 0;
  for (const auto& row : *rows)
    if (row.id <= cursor) ++turns;
  if (auto s = advance_commitment_lane(db, cursor, turns, static_cast<std::int64_t>(report.calls),
                                       now_text);
      !s)
    return fail(s.error().context("commitment_lane_advance"));
  return report;
}

}  // namespace orv::commitments
