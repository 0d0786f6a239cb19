// Counting and printing the replay receipt.
#include "replay/receipt.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/rows.h"
#include "replay/turns.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::replay {
namespace {

// The "no" rows have no field of their own; they are what remains of total after yes and unknown.
struct Counts {
  std::int64_t total = 0, yes = 0, unknown = 0;
};

Counts read_counts(db::Connection& c, const std::string& window) {
  // In SQLite a comparison yields 0 or 1, so each SUM counts the matching rows. Over no rows SUM
  // is NULL, which COALESCE turns into 0.
  auto st = c.cached(
      "SELECT count(*), COALESCE(SUM(changed='yes'),0), COALESCE(SUM(changed='unknown'),0) FROM turn_replays "
      "WHERE rubric = ?2 AND at >= datetime('now', ?1)");
  // The bind order follows the numbers, not the text: window is ?1 and kRubric is ?2.
  if (!st || !st->bind_all(window, kRubric)) return {};
  Counts out;
  if (auto row = st->step(); row && *row) {
    auto total = st->read_int(0);
    auto yes = st->read_int(1);
    auto unknown = st->read_int(2);
    // The counts are taken together or not at all, so a failed read cannot leave a total that
    // disagrees with its parts.
    if (total && yes && unknown) out = {*total, *yes, *unknown};
  }
  (void)st->reset();
  return out;
}

Result<std::pair<std::string, std::string>> read_example(const db::Statement& st) {
  auto turn = db::read_text(st, 0);
  if (!turn) return fail(turn.error());
  auto judge = db::read_optional_text(st, 1);
  if (!judge) return fail(judge.error());
  // A NULL judge text becomes an empty string, so the row still serves as an example.
  return std::pair{std::move(*turn), judge->value_or("")};
}

}  // namespace

Result<ReplayReceipt> receipt(db::Database& db, std::int64_t days) {
  // Builds the modifier for SQLite's datetime, for example "-7 days".
  const std::string window = fmt::format("-{} days", days);
  return db.with([&](db::Connection& c) -> Result<ReplayReceipt> {
    const Counts counts = read_counts(c, window);
    ReplayReceipt out;
    out.changed = counts.yes;
    out.total = counts.total;
    out.unknown = counts.unknown;
    // Unreadable counts arrive as 0 and end up here too, so they read as too few replays and not
    // as an error. The counts are already set, but the examples stay empty.
    if (counts.total < kMinForReceipt) {
      out.verdict = "unknown";
      out.line = fmt::format("{} replay(s) in {} days — under {}, so there is no honest number yet", counts.total,
                             days, kMinForReceipt);
      return out;
    }
    // Shares the window and rubric of the count. The highest ids come first, so the examples are
    // the latest rows inserted.
    auto examples = db::query_readable_rows(
        c,
        "SELECT turn_id, judge FROM turn_replays WHERE changed='yes' AND rubric = ?2 AND at >= datetime('now', "
        "?1) ORDER BY id DESC LIMIT 3",
        read_example, window, kRubric);
    if (!examples) return fail(examples.error());
    out.examples = std::move(*examples);
    out.verdict = "ok";
    // The total includes the unknown verdicts, so they lower the share shown instead of vanishing
    // from it.
    out.line = fmt::format("your memory changed {} of {} answers in the last {} days", counts.yes, counts.total,
                           days);
    return out;
  });
}

std::string render_receipt(const ReplayReceipt& receipt) {
  std::string out = receipt.line + "\n";
  if (!receipt.examples.empty()) {
    out += "\nthree of them:\n";
    for (const auto& [turn, judge] : receipt.examples)
      out += fmt::format("  {}  {}\n", util::first_chars(turn, 8), util::first_chars(judge, 110));
  }
  // States the unknowns apart, because the line above gives only the changed answers and the
  // total.
  if (receipt.unknown > 0)
    out += fmt::format("\n({} replay(s) the judge could not call — counted as unknown, never as 'no')\n",
                       receipt.unknown);
  return out;
}

std::string receipt_json(const ReplayReceipt& receipt) {
  nlohmann::ordered_json examples = nlohmann::ordered_json::array();
  // Pushes a two-element array of turn id and judge text, not an object, since examples is itself
  // an array.
  for (const auto& [turn, judge] : receipt.examples) examples.push_back({turn, judge});
  nlohmann::ordered_json out;
  out["verdict"] = receipt.verdict;
  out["line"] = receipt.line;
  out["changed"] = receipt.changed;
  out["total"] = receipt.total;
  out["unknown"] = receipt.unknown;
  out["examples"] = std::move(examples);
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orv::replay
