// The open-loops line; see open_loops_line.h.
#include "commitments/open_loops_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "commitments/clock.h"
#include "commitments/due.h"
#include "db/database.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::commitments {

namespace {

constexpr std::size_t kMaxChars = 200;
// Room kept for the " (+n more)" tail when deciding whether an item fits.
constexpr std::size_t kTailRoom = 12;
// The allowance per separator (one more than " · " is long).
constexpr std::size_t kSeparatorRoom = 4;
// The most loops that open_loops_line stamps per call, however many the line has room to show.
constexpr std::size_t kStamped = 8;
constexpr std::string_view kSeparator = " · ";

// A ref that is not an object, a missing key and a non-text value all give `absent`; an empty text
// is returned as it is.
std::string text_member(const nlohmann::json& ref, std::string_view key, std::string_view absent) {
  if (!ref.is_object()) return std::string(absent);
  const auto it = ref.find(key);
  if (it == ref.end() || !it->is_string()) return std::string(absent);
  return it->get<std::string>();
}

// " (Fri)" for a due time on the person's clock; empty when undated.
std::string due_suffix(const nlohmann::json& loop, const user_time::UserZone& zone) {
  // The stored time is read as UTC and moved to the person's zone before the weekday is taken:
  // 2026-09-10 22:30:00 is a Thursday in UTC but gives " (Fri)" in Berlin. Text in another form
  // gives no suffix.
  const auto it = loop.find("due_at");
  if (it == loop.end() || !it->is_string()) return {};
  const auto due = user_time::read_pattern(it->get<std::string>(), "%Y-%m-%d %H:%M:%S");
  if (!due) return {};
  return " (" + user_time::format_local(zone.to_local(user_time::as_utc(*due)), "%a") + ")";
}

std::string item_of(const nlohmann::json& loop, const user_time::UserZone& zone) {
  // Static so that the reference below can bind to it without copying the loop's ref.
  static const nlohmann::json kNoRef = nlohmann::json::object();
  const auto ref_it = loop.find("ref");
  const nlohmann::json& ref = ref_it == loop.end() ? kNoRef : *ref_it;
  const std::string what = text_member(ref, "what", "something");
  const std::string party(util::trim(text_member(ref, "party", "")));
  const std::string due = due_suffix(loop, zone);
  // A blank party falls through to the plain form, since "owes you" needs a name in front.
  if (text_member(ref, "direction", "") == "owed_to_me" && !party.empty())
    return fmt::format("{} owes you {}{}", party, what, due);
  return what + due;
}

}  // namespace

std::optional<std::string> render_open_loops_line(std::span<const nlohmann::json> loops,
                                                  const user_time::UserZone& zone) {
  if (loops.empty()) return std::nullopt;
  const std::size_t n = loops.size();
  const std::string_view s = n == 1 ? "" : "s";
  std::string line = fmt::format("{} open loop{}: ", n, s);
  std::size_t length = util::utf8_length(line);
  std::size_t appended = 0;
  for (const auto& loop : loops) {
    const std::string item = item_of(loop, zone);
    const std::size_t item_length = util::utf8_length(item);
    const std::size_t separator = appended == 0 ? 0 : kSeparatorRoom;
    // Stops at the first item that does not fit, so the order is kept and a shorter later one is
    // not tried. With "2 open loops: " at 14 characters, a first item may have 174: 14 + 174 + 12
    // is exactly 200.
    if (length + separator + item_length + kTailRoom > kMaxChars) break;
    if (appended > 0) line += kSeparator;
    line += item;
    length = util::utf8_length(line);
    ++appended;
  }
  // The tail takes 9 characters plus the digits of the count, so the 12 kept free cover up to 999
  // hidden loops.
  if (appended > 0 && appended < n) line += fmt::format(" (+{} more)", n - appended);
  // Reached when even the first item was too long; the line then gives the count and the command
  // that lists them.
  if (appended == 0) line = fmt::format("{} open loop{} — `orv-core loops list`", n, s);
  return util::first_chars(line, kMaxChars);
}

std::optional<std::string> open_loops_line(db::Database& db, std::string_view host) {
  // A failed query is treated like an empty list: no line and no stamps.
  auto loops = db.list_open_loops(true, std::nullopt);
  if (!loops || loops->empty()) return std::nullopt;
  auto line = render_open_loops_line(*loops, user_time::user_tz());
  const nlohmann::json stamp = {
      {"last_bootstrap", {{"host", std::string(host)}, {"at", fmt_instant(clock_now())}}}};
  const std::size_t stamped = std::min(loops->size(), kStamped);
  for (std::size_t i = 0; i < stamped; ++i) {
    const auto id = (*loops)[i].find("id");
    // A loop without an integer id cannot be addressed and is skipped. A failed stamp is ignored
    // too, so the line is still returned.
    if (id == (*loops)[i].end() || !id->is_number_integer()) continue;
    (void)db.merge_open_loop_ref(id->get<std::int64_t>(), stamp);
  }
  return line;
}

}  // namespace orv::commitments
