// Writes and upkeep of the turn event log, and the lanes the prompt hook
// records on a turn's receipt.
#include "db/turn_events.h"

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "db/record_transaction.h"

namespace orv::db {

namespace {

// A ref already stored keeps its first chars, payload and first_seen: the repeat changes nothing
// and raises no error.
constexpr std::string_view kInsertBlobSql =
    "INSERT INTO turn_event_blobs (ref, kind, chars, payload, first_seen)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(ref) DO NOTHING";
// count(*) gives a row even for an unknown turn, so "not ended" arrives as 0 and not as a missing
// row.
constexpr std::string_view kEndedSql =
    "SELECT count(*) FROM turn_events WHERE turn_id = ?1 AND kind = 'turn/end'";
// OR IGNORE turns a repeated row into zero changed rows instead of an error, which is how
// write_turn_events tells new events from repeats. The placeholders follow the argument order of
// its execute call.
constexpr std::string_view kInsertEventSql =
    "INSERT OR IGNORE INTO turn_events\n"
    "    (turn_id, conversation_id, seq, at, kind, lane, trust, provider,\n"
    "     chars, ms, content_hash, payload, payload_ref, meta, source)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// The member as compact JSON writes it, inside a LIKE pattern.
constexpr std::string_view kGuestMetaPattern = "%\"redacted\":\"guest\"%";

// Whether the turn has a stored "turn/end"; a failed check reads as no, so
// the event is stored rather than lost.
bool turn_already_ended(Connection& c, const std::string& turn_id) {
  auto n = c.query_int(kEndedSql, turn_id);
  return n && *n > 0;
}

}  // namespace

// Stores the blobs and then the events in one transaction and answers how many events were new.
// Repeats, refused "turn/end" events and blobs are not counted: start, end, end for a new turn
// answers 2.
Result<std::uint64_t> Database::write_turn_events(std::span<const records::TurnEventRow> events,
                                                  std::span<const records::TurnBlobRow> blobs) {
  return with([&](Connection& c) {
    return in_write_transaction<std::uint64_t>(c, [&](Connection& c) -> Result<std::uint64_t> {
      for (const auto& b : blobs) {
        auto n = c.execute(kInsertBlobSql, b.ref, b.kind, b.chars, b.payload, b.first_seen);
        // An error returned from inside the callback gives up the entire batch, including blobs
        // and events already inserted.
        if (!n) return fail(n.error());
      }
      std::uint64_t written = 0;
      for (const auto& e : events) {
        // Checked event by event inside the transaction, so it also sees a "turn/end" inserted
        // earlier in this same batch.
        if (e.kind == "turn/end" && turn_already_ended(c, e.turn_id)) {
          auto line = fmt::format(
              "[turn-events] turn {} already ended \u2014 ignoring a second turn/end\n", e.turn_id);
          std::fwrite(line.data(), 1, line.size(), stderr);
          continue;
        }
        auto n = c.execute(kInsertEventSql, e.turn_id, e.conversation_id, e.seq, e.at, e.kind,
                           e.lane, e.trust, e.provider, e.chars, e.ms, e.content_hash, e.payload,
                           e.payload_ref, e.meta, e.source);
        if (!n) return fail(n.error());
        // The changed-row count is 1 for a stored event and 0 for an ignored repeat.
        written += static_cast<std::uint64_t>(*n);
      }
      return written;
    });
  });
}

// max over no rows is NULL; COALESCE makes an empty log answer 0.
Result<std::int64_t> Database::max_turn_event_id() {
  return with(
      [](Connection& c) { return c.query_int("SELECT COALESCE(max(id), 0) FROM turn_events"); });
}

Result<PrunedTurnLog> Database::prune_turn_log(std::int64_t payload_days) {
  // Zero and negative windows both mean "clear everything older than now". Left as -3, the
  // modifier would read "--3 days", which SQLite can't parse.
  const std::int64_t days = payload_days >= 1 ? payload_days : 0;
  return with([&](Connection& c) {
    // One transaction: another process never sees events cleared but their
    // blobs not yet, and the cutoffs are read at the same instant.
    return in_write_transaction<PrunedTurnLog>(c, [&](Connection& c) -> Result<PrunedTurnLog> {
      // datetime gives UTC text as "YYYY-MM-DD HH:MM:SS", so comparing it as text orders by time,
      // provided the stored times have the same shape.
      auto payload_cutoff =
          c.query_optional_text("SELECT datetime('now', ?1)", fmt::format("-{} days", days));
      if (!payload_cutoff) return fail(payload_cutoff.error());
      auto row_cutoff = c.query_optional_text(
          fmt::format("SELECT datetime('now', '-{} days')", kTurnEventRowDays));
      if (!row_cutoff) return fail(row_cutoff.error());
      PrunedTurnLog out;
      // Skipping NULL payloads keeps the count to those cleared by this run. An event past both
      // cutoffs counts as cleared here and again as deleted below.
      auto cleared =
          c.execute("UPDATE turn_events SET payload = NULL WHERE payload IS NOT NULL AND at < ?1",
                    *payload_cutoff);
      if (!cleared) return fail(cleared.error());
      out.payloads_cleared = static_cast<std::uint64_t>(*cleared);
      // Only the payload goes; the blob's row and ref stay. This count is not part of the result.
      auto blobs = c.execute(
          "UPDATE turn_event_blobs SET payload = NULL WHERE payload IS NOT NULL AND first_seen < "
          "?1",
          *payload_cutoff);
      if (!blobs) return fail(blobs.error());
      auto deleted = c.execute("DELETE FROM turn_events WHERE at < ?1", *row_cutoff);
      if (!deleted) return fail(deleted.error());
      out.events_deleted = static_cast<std::uint64_t>(*deleted);
      return out;
    });
  });
}

// A turn with no events at all answers kNo; only a failed query answers kCannotTell.
GuestTurn Database::turn_redacted_for_guest(std::string_view turn_id) {
  return with([&](Connection& c) {
    auto n = c.query_int("SELECT count(*) FROM turn_events WHERE turn_id = ?1 AND meta LIKE ?2",
                         turn_id, kGuestMetaPattern);
    if (!n) return GuestTurn::kCannotTell;
    return *n > 0 ? GuestTurn::kYes : GuestTurn::kNo;
  });
}

// Rewrites the lane list of the turn's newest receipt, the one with the highest id: drops entries
// of the same lane, then appends the new one at the end. Answers false if the turn has no receipt.
Result<bool> Database::set_receipt_lane(std::string_view turn_id, std::string_view lane,
                                        std::uint64_t chars, std::optional<std::uint64_t> ms) {
  return with([&](Connection& c) {
    // The gateway rewrites the same receipts from its own process: the read
    // and the rewrite are one write transaction so neither loses a lane.
    return in_write_transaction<bool>(c, [&](Connection& c) -> Result<bool> {
      auto st = c.prepare(
          "SELECT id, lanes FROM turn_receipts WHERE turn_id = ?1 ORDER BY id DESC LIMIT 1");
      if (!st) return fail(st.error());
      if (auto b = st->bind(1, turn_id); !b) return fail(b.error());
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) return false;
      const std::int64_t id = st->column_int(0);
      nlohmann::json lanes = nlohmann::json::array();
      // NULL, text that isn't JSON and JSON that isn't an array all start from an empty list. With
      // exceptions off, a failed parse gives a discarded value, for which is_array is false.
      if (auto text = st->column_optional_text(1)) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_array()) lanes = std::move(parsed);
      }
      // Lets go of the read statement before the UPDATE; the id and lanes are already copied out.
      st = Statement();
      nlohmann::json kept = nlohmann::json::array();
      for (auto& entry : lanes) {
        // The type checks must come first, since get_ref throws on a value that isn't a string.
        // Entries of another shape never match and are kept.
        const bool same = entry.is_object() && entry.contains("lane") &&
                          entry["lane"].is_string() &&
                          entry["lane"].get_ref<const std::string&>() == lane;
        if (!same) kept.push_back(std::move(entry));
      }
      nlohmann::json added = {{"lane", std::string(lane)}, {"chars", chars}};
      if (ms) added["ms"] = *ms;
      kept.push_back(std::move(added));
      std::string text;
      // dump throws on a string that isn't valid UTF-8; the receipt then gets an empty list.
      try {
        text = kept.dump();
      } catch (const nlohmann::json::exception&) {
        text = "[]";
      }
      auto n = c.execute("UPDATE turn_receipts SET lanes = ?1 WHERE id = ?2", text, id);
      if (!n) return fail(n.error());
      return true;
    });
  });
}

}  // namespace orv::db
