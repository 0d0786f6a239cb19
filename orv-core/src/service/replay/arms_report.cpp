// Rendering a replay-arms report.
#include "replay/arms_report.h"

#include <cmath>

#include <fmt/format.h>

#include "util/json_instances.h"

namespace orv::replay::arms {
namespace {

// One single judgment of a trial: what it named and which arm was shown
// first in it.
struct Judgment {
  // The three members are references into the ArmTrial the judgment was built from, so a Judgment
  // must not outlive that trial.
  const std::string& named;
  const std::string& shown_first;
  const std::string& shown_second;
};

// Splits a trial into its two judgments. The second one swaps the arms, because its verdict was
// given with the right arm shown first.
std::vector<Judgment> judgments(const ArmTrial& t) {
  return {{t.verdict_left_first, t.left, t.right}, {t.verdict_right_first, t.right, t.left}};
}

// A verdict such as "tie" or "unknown" equals neither arm, so those judgments stay out of the
// position counts.
bool names_arm(const Judgment& j) { return j.named == j.shown_first || j.named == j.shown_second; }

// An arm that never won may have no entry in wins, and that reads as 0 rather than as an error.
std::int64_t wins_of(const ArmsReport& report, const std::string& arm) {
  const auto it = report.wins.find(arm);
  return it == report.wins.end() ? 0 : it->second;
}

}  // namespace

// Counts the decided trials from their winner and adds the ties from the report. With 12 and 5
// decided and 4 ties, 21 are judged and the numbers are shown; with 19 only the refusal line is.
std::string render_report(const ArmsReport& report, std::string_view right) {
  const std::string r(right);
  std::int64_t decided = 0;
  for (const ArmTrial& t : report.trials)
    if (t.winner == "orv" || t.winner == r) ++decided;
  const std::int64_t judged = decided + report.ties;
  if (judged >= kMinJudged)
    return fmt::format(
        "orv {}, {} {}, tie {} (of {} judged the same way in both orders; {} flipped with the order, {} the judge "
        "could not call)",
        wins_of(report, "orv"), r, wins_of(report, r), report.ties, judged, report.inconsistent, report.unknown);
  return fmt::format(
      "{} trial(s) survived judging in both orders — under {}, so there is no honest comparison yet ({} were "
      "inconsistent, {} unjudgeable)",
      judged, kMinJudged, report.inconsistent, report.unknown);
}

std::optional<double> position_bias(const std::vector<ArmTrial>& trials) {
  std::int64_t n = 0, first = 0;
  for (const ArmTrial& t : trials)
    for (const Judgment& j : judgments(t)) {
      if (!names_arm(j)) continue;
      ++n;
      if (j.named == j.shown_first) ++first;
    }
  // Guards the division below when there are no trials or every verdict named neither arm.
  if (n == 0) return std::nullopt;
  return static_cast<double>(first) / static_cast<double>(n);
}

std::string position_diagnostic(const ArmsReport& report, std::string_view right) {
  const auto bias = position_bias(report.trials);
  if (!bias) return {};
  std::string out = fmt::format(
      "\nposition diagnostic: a single judgment picked whichever answer was shown first {}% of the time (half is "
      "clean)\n",
      std::lround(*bias * 100.0));
  for (const std::string& arm : {std::string("orv"), std::string(right)}) {
    // For this arm, a and aw are the judgments and wins when it was shown first, b and bw the same
    // when it was shown second.
    std::int64_t a = 0, aw = 0, b = 0, bw = 0;
    for (const ArmTrial& t : report.trials) {
      if (t.left != arm && t.right != arm) continue;
      for (const Judgment& j : judgments(t)) {
        if (!names_arm(j)) continue;
        // names_arm has already held, so a judgment not won by this arm was won by its opponent.
        const bool won = j.named == arm;
        if (j.shown_first == arm) {
          ++a;
          aw += won;
        } else {
          ++b;
          bw += won;
        }
      }
    }
    // Both counts are divisors, so an arm seen in one place only gets no line.
    if (a > 0 && b > 0) {
      // Winning 6 of 10 when second and 4 of 10 when first gives (0.6 - 0.4) * 100, printed as
      // +20.
      const double points = (static_cast<double>(bw) / b - static_cast<double>(aw) / a) * 100.0;
      out += fmt::format("  {}: {:+d} points purely from being shown second\n", arm, std::lround(points));
    }
  }
  out += "  (neutralised — a win counts only when it survives the swap)\n";
  return out;
}

std::string report_json(const ArmsReport& report) {
  using Json = nlohmann::ordered_json;
  Json trials = Json::array();
  for (const ArmTrial& t : report.trials) {
    Json one;
    one["turn_id"] = t.turn_id;
    one["left"] = t.left;
    one["right"] = t.right;
    one["verdict_left_first"] = t.verdict_left_first;
    one["verdict_right_first"] = t.verdict_right_first;
    one["winner"] = t.winner;
    one["judge"] = t.judge;
    trials.push_back(std::move(one));
  }
  Json wins = Json::object();
  // ordered_json keeps insertion order, so the arms appear in the iteration order of wins.
  for (const auto& [arm, count] : report.wins) wins[arm] = count;
  Json out;
  out["provider"] = report.provider;
  out["trials"] = std::move(trials);
  out["wins"] = std::move(wins);
  out["ties"] = report.ties;
  out["inconsistent"] = report.inconsistent;
  out["unknown"] = report.unknown;
  out["skipped_unsubstitutable"] = report.skipped_unsubstitutable;
  out["calls"] = report.calls;
  out["declined"] = nullptr;
  // The replace handler writes invalid UTF-8 in a verdict or judge text as the replacement
  // character, where the default handler would throw.
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orv::replay::arms
