// The commitment kind; see commitment_kind.h.
#include "scheduler/commitment_kind.h"

#include <fmt/format.h>

#include <limits>

#include "db/database.h"
#include "scheduler/after_run.h"
#include "scheduler/delivery.h"
#include "scheduler/inbox.h"
#include "scheduler/kinds.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Counted in characters, not bytes: 120 two-byte letters are all kept.
constexpr std::size_t kEvidenceChars = 120;

// Compact output with UTF-8 left as it is. Invalid bytes become the replacement character, where
// the library's default would throw. ordered_json keeps the order of insertion, so the stored meta
// always begins with "commitment".
std::string dump(const ordered& j) { return j.dump(-1, ' ', false, ordered::error_handler_t::replace); }

// A missing member, one of another type and a value that is no object all give nullopt, so callers
// can fall back to a default without checking the shape of the JSON first.
std::optional<std::string> string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "Monday 14:30" on the zone's clock, "Monday" alone at 09:00 (the time a
// due date without a time of day is given), "no date" without a readable
// due time.
std::string due_text(const json& loop, const user_time::UserZone& zone) {
  const auto due_at = string_member(loop, "due_at");
  if (!due_at) return "no date";
  // The stored time must match this one pattern; "03/03/2025" reads as "no date".
  const auto read = user_time::read_pattern(*due_at, "%Y-%m-%d %H:%M:%S");
  if (!read) return "no date";
  // The stored time is UTC. With Berlin's winter clock, 13:30:00 is shown as 14:30 on the same
  // day.
  const user_time::LocalDateTime local = zone.to_local(user_time::as_utc(*read));
  // Seconds are part of the test, so only exactly 09:00:00 on the local clock drops the time;
  // 09:00:01 is shown as "Monday 09:00".
  if (user_time::format_local(local, "%H:%M:%S") == "09:00:00")
    return user_time::format_local(local, "%A");
  return user_time::format_local(local, "%A %H:%M");
}

// The result of one reminder before it is worded for the log. remind() fills it by position, so
// the order of the members matters. An empty delivery_ok means that no delivery was tried, which
// differs from false, a delivery that failed.
struct Outcome {
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> delivered_to;
  std::optional<bool> delivery_ok;
  ordered meta;
};

// A successful run logs where the reminder went or, with no destination, its reason, as for a
// closed loop. Any other status, degraded included, logs the status and the reason, even when the
// inbox took the message.
KindOutcome to_kind_outcome(const Outcome& o) {
  KindOutcome out;
  out.status = o.status;
  out.reason = o.reason;
  out.delivered_to = o.delivered_to;
  out.delivery_ok = o.delivery_ok;
  if (o.status == run_status::did_the_job) {
    if (o.delivered_to)
      out.message = fmt::format("commitment reminder delivered to {}", *o.delivered_to);
    else
      out.message = o.reason.value_or("commitment: nothing to send");
  } else {
    out.message = fmt::format("commitment {}: {}", o.status, o.reason.value_or(""));
  }
  out.log_meta = dump(o.meta);
  out.run_meta = out.log_meta;
  return out;
}

// Takes the payload to a loop, the loop to a text and the text to a destination, returning at the
// first step that cannot go on. Each return carries the meta gathered so far. ctx.core is used
// without a check, so the caller must supply it.
Outcome remind(const KindContext& ctx) {
  ordered meta = {{"commitment", true}};
  std::optional<std::int64_t> loop_id;
  // Text that is not JSON and JSON without a usable id end the same way, as bad_payload.
  if (auto parsed = util::parse_json(ctx.payload)) loop_id = payload_loop_id(*parsed);
  if (!loop_id) {
    meta["error"] = "bad_payload";
    return {run_status::could_not,
            fmt::format("commitment payload carries no loop_id: {}", ctx.payload), {}, {}, meta};
  }
  const std::int64_t id = *loop_id;
  // Set as soon as it is known, so every later return names the loop.
  meta["loop_id"] = id;
  // The result has two layers: an error means that the read failed, and an empty value means that
  // there is no such loop. They are reported apart, as "db" and "gone".
  auto loop = ctx.core->get_open_loop(id);
  if (!loop) {
    meta["error"] = "db";
    return {run_status::could_not,
            fmt::format("could not read loop {}: {}", id, loop.error().chain()), {}, {}, meta};
  }
  if (!*loop) {
    meta["error"] = "gone";
    return {run_status::could_not, fmt::format("loop {} no longer exists", id), {}, {}, meta};
  }
  const json& row = **loop;
  // A missing closed_at and a null one both mean that the loop is still open.
  if (auto closed = row.find("closed_at"); closed != row.end() && !closed->is_null()) {
    meta["skipped"] = "closed";
    // A loop closed in time needs no reminder, so this counts as success with nothing delivered.
    return {run_status::did_the_job,
            fmt::format("loop {} was closed before the reminder was due \u2014 nothing sent", id),
            {}, {}, meta};
  }

  const std::string text = commitment_reminder_text(row, user_time::user_tz());
  // One look-up serves the target and the fallback, so the fallback's label
  // names the inbox that was written.
  const std::optional<std::string> latest = latest_user_principal();
  const DeliveryTarget target = choose_delivery_target(*ctx.core, latest);
  const std::string label = target.label();
  const DeliveryRoute route{ctx.root, ctx.exe, ctx.time_limit_secs};
  auto delivered = deliver(target, text, route);
  if (delivered) {
    // True when the inbox was the chosen target from the start; a fallback to it is marked by
    // fell_back instead.
    meta["floor"] = target.kind == DeliveryTarget::Kind::InApp;
    // This is the length in bytes, so the clock sign at the start of the text counts as 3.
    meta["chars"] = text.size();
    return {run_status::did_the_job, std::nullopt, *delivered, true, meta};
  }
  const std::string error = delivered.error().chain();
  const std::string principal = latest.value_or("owner");
  // The fallback follows any failed delivery, whatever kind of target it was. With no known
  // principal, the item goes to "owner".
  auto inserted = insert_inbox_item(principal, text);
  if (inserted) {
    meta["fell_back"] = true;
    // The person can still find the message, so delivery_ok is true and the destination is the
    // inbox; the reason keeps the first target's error.
    return {run_status::degraded,
            fmt::format("{} failed ({}) \u2014 written to the console inbox instead", label, error),
            DeliveryTarget::in_app(principal).label(), true, meta};
  }
  meta["fell_back"] = false;
  return {run_status::could_not,
          fmt::format("{} failed ({}); inbox fallback also failed ({})", label, error,
                      inserted.error().chain()),
          std::nullopt, false, meta};
}

}  // namespace

// Only real JSON integers count: "12", 12.0 and null give nullopt, while negative integers pass.
std::optional<std::int64_t> payload_loop_id(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("loop_id");
  if (it == payload.end()) return std::nullopt;
  // Must come before the signed case, since is_number_integer is also true for unsigned values.
  // Without the range check, 9223372036854775808 would turn negative in the conversion.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// Chooses between two texts: a question when the loop's ref carries evidence that it was closed,
// and otherwise a plain reminder. Missing or mistyped members fall back to neutral wording, so
// even a loop without a usable ref gives a complete message.
std::string commitment_reminder_text(const json& loop, const user_time::UserZone& zone) {
  // Static so that `ref` always points to a living object; otherwise it points into `loop`, with
  // no copy made.
  static const json kEmpty = json::object();
  const json* ref = &kEmpty;
  if (loop.is_object())
    if (auto it = loop.find("ref"); it != loop.end() && it->is_object()) ref = &*it;
  const std::string what = string_member(*ref, "what").value_or("something you noted");
  // After trimming, a party of spaces counts as none, and the name is left out of the sentence.
  const std::string party(util::trim(string_member(*ref, "party").value_or("")));
  // A missing direction, or any value other than "owed_to_me", is worded as the person's own
  // promise.
  const bool owed = string_member(*ref, "direction") == std::optional<std::string>("owed_to_me");
  const std::string due = due_text(loop, zone);

  std::optional<std::string> evidence;
  if (auto it = ref->find("close_reported"); it != ref->end())
    evidence = string_member(*it, "evidence");
  // The evidence only has to be a string. The question then replaces the reminder, and `drop` is
  // not among the offered replies.
  if (evidence) {
    const std::string question =
        owed ? fmt::format("Did {} come through on {}?", party.empty() ? "that" : party, what)
             : fmt::format("Did you finish {}?", what);
    return fmt::format(
        "\U0001F914 {}\n(You mentioned: \"{}\")\nIt was due {}.\n\nReply `done` if so, or "
        "`snooze <when>`.",
        question, util::first_chars(*evidence, kEvidenceChars), due);
  }
  std::string line;
  if (owed)
    line = party.empty() ? fmt::format("You are owed: {} \u2014 due {}", what, due)
                         : fmt::format("{} owes you: {} \u2014 due {}", party, what, due);
  else
    line = party.empty() ? fmt::format("You said you would {} \u2014 due {}", what, due)
                         : fmt::format("You said you would {} (for {}) \u2014 due {}", what, party, due);
  return fmt::format("\u23F0 {}\n\nReply `done`, `snooze <when>` or `drop`.", line);
}

// The record is opened before the delivery starts, so the run is already on file while a slow
// target is being reached.
void run_commitment_task(const KindContext& ctx) {
  const auto run_id = open_run(ctx);
  after_run(ctx, run_id, to_kind_outcome(remind(ctx)));
}

}  // namespace orv::scheduler
