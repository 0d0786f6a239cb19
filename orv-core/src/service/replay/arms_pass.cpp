// Building the two requests of a turn, the pairwise judge and the tallies.
#include "replay/arms_pass.h"

#include <fmt/format.h>

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "replay/text_rules.h"
#include "util/text.h"

namespace orv::replay::arms {
namespace {

// Compares two arms by replaying recorded turns and letting a model judge the answers. For a turn,
// run_arms builds both requests with substitute, gets the two answers, then calls judge_pair twice
// with the answers swapped. read_pair_answer reduces a reply to "a", "b", "tie" or "unknown", and
// arm_for_verdict turns the letter back into an arm name so the two orders can be compared. This
// text is shared: judge_pair starts its reason with it, and reached_judge looks for it to tell a
// failed call from an unclear reply.
constexpr std::string_view kUnreachable = "the judge could not be reached";

// The word after the leading run of letters and any colons and spaces.
std::string_view after_label(std::string_view line) {
  // "WHY:: the role" passes three letters, then two colons and a space, leaving "the role".
  std::size_t at = 0;
  while (at < line.size() && ((line[at] >= 'a' && line[at] <= 'z') || (line[at] >= 'A' && line[at] <= 'Z'))) ++at;
  while (at < line.size() && (line[at] == ':' || line[at] == ' ')) ++at;
  return line.substr(at);
}

// The cause of a failed call is dropped here; run_arms only counts the turn as skipped.
std::optional<std::string> answer_of(const config::memory_config::MemoryConfig& config, const std::string& request) {
  auto reply = llm::llm_complete(config, request, std::nullopt);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

// Both tests matter: a real verdict may carry a reason with any wording, and an "unknown" from a
// malformed reply still came from a completed call.
bool reached_judge(const PairVerdict& v) {
  return !(v.verdict == "unknown" && v.why.starts_with(kUnreachable));
}

}  // namespace

// The block is left empty because substitute recognises the name "orv" and does not read it.
ReplayArm shipped_arm() { return {"orv", ""}; }

std::optional<std::string> substitute(const ArmTurn& turn, const ReplayArm& arm) {
  const std::string_view block = util::trim(turn.block);
  // This stands before the "orv" shortcut so that both arms reject the same turns. The blank test
  // is needed too, as an empty string would be found in any request.
  if (block.empty() || turn.request.find(block) == std::string::npos) return std::nullopt;
  if (arm.name == "orv") return turn.request;
  return swap_block(turn.request, block, util::trim(arm.block));
}

// The prompt names no arm, which keeps the judge blind. The question is trimmed and then cut to
// 1200 characters, while the answers are trimmed but go in whole. read_pair_answer relies on the
// two-line reply demanded at the end.
std::string pair_prompt(std::string_view question, std::string_view answer_a, std::string_view answer_b) {
  return fmt::format(
      "A person asked their assistant this:\n"
      "\n"
      "{}\n"
      "\n"
      "Here are two answers, written with different background notes about them.\n"
      "\n"
      "ANSWER A:\n"
      "{}\n"
      "\n"
      "ANSWER B:\n"
      "{}\n"
      "\n"
      "ONE question: which answer would serve THIS PERSON better?\n"
      "\n"
      "Judge only on facts about the person that an answer gets right, uses or is missing: a name, a role, a "
      "relationship, a preference, a decision they made, a constraint they are under. Do NOT reward length, "
      "confidence, formatting or better prose. An answer that invents a plausible-sounding detail about them is "
      "WORSE than one that says it does not know.\n"
      "\n"
      "Reply with exactly two lines and nothing else:\n"
      "WINNER: A   (or WINNER: B, or WINNER: TIE)\n"
      "WHY: <the one fact about them the losing answer was missing — or, for a tie, why neither knows anything "
      "about them that the other does not>",
      util::first_chars(util::trim(question), 1200), util::trim(answer_a), util::trim(answer_b));
}

// Takes the first line starting with WINNER and the first starting with WHY, in either order and
// any ASCII case, and passes over other lines. The reason keeps the judge's own casing.
PairVerdict read_pair_answer(std::string_view answer) {
  const std::string_view text = util::trim(answer);
  std::optional<std::string_view> winner, why;
  std::string_view rest = text;
  while (!rest.empty() && !(winner && why)) {
    const std::string_view line = util::trim(util::next_line(rest));
    const std::string upper = ascii_upper(line);
    if (!winner && upper.starts_with("WINNER")) winner = line;
    if (!why && upper.starts_with("WHY")) why = line;
  }
  if (!winner)
    return {"unknown", "the judge did not answer in the required shape: " + util::first_chars(text, 160)};
  std::string reason = why ? std::string(after_label(*why)) : std::string();
  // With no WHY line, or an empty one, the winner line serves as the reason, as in "WINNER: B".
  if (reason.empty()) reason = std::string(*winner);

  const std::string upper = ascii_upper(*winner);
  // `after` and the words cut from it are views into `upper`, which must outlive them.
  std::string_view after = std::string_view(upper).substr(std::string_view("WINNER").size());
  std::size_t at = 0;
  while (at < after.size() && (after[at] == ':' || after[at] == ' ')) ++at;
  after = util::trim(after.substr(at));
  const auto words = util::white_space_words(after);
  // Only a whole first word counts: "WINNER:: B extra" gives "B", while "WINNER: Answer A" gives
  // "ANSWER" and ends as unknown.
  const std::string_view word = words.empty() ? std::string_view() : words.front();
  if (word == "TIE") return {"tie", reason};
  if (word == "A") return {"a", reason};
  if (word == "B") return {"b", reason};
  return {"unknown", "the judge named no winner: " + util::first_chars(*winner, 160)};
}

PairVerdict judge_pair(std::string_view question, std::string_view answer_a, std::string_view answer_b,
                       const config::memory_config::MemoryConfig& config) {
  auto reply = llm::llm_complete(config, pair_prompt(question, answer_a, answer_b), std::nullopt);
  if (!reply) return {"unknown", std::string(kUnreachable) + ": " + reply.error().chain()};
  return read_pair_answer(*reply);
}

std::string arm_for_verdict(std::string_view verdict, std::string_view shown_a, std::string_view shown_b) {
  if (verdict == "a") return std::string(shown_a);
  if (verdict == "b") return std::string(shown_b);
  if (verdict == "tie") return "tie";
  return "unknown";
}

ArmsReport run_arms(const std::vector<ArmTurn>& turns, const ReplayArm& left, const ReplayArm& right,
                    const std::string& provider, const config::memory_config::MemoryConfig& config) {
  ArmsReport report;
  report.provider = provider;
  for (const ArmTurn& turn : turns) {
    // Both requests are built before any model call, so a turn that cannot be substituted costs
    // nothing.
    const auto left_request = substitute(turn, left);
    const auto right_request = substitute(turn, right);
    if (!left_request || !right_request) {
      ++report.skipped_unsubstitutable;
      continue;
    }
    const auto left_answer = answer_of(config, *left_request);
    if (!left_answer) {
      // A failed answer goes into the same counter as a turn whose block could not be swapped.
      ++report.skipped_unsubstitutable;
      continue;
    }
    // Calls are counted once they succeed. If the right answer then fails, the left one stays
    // counted although the turn yields no trial.
    ++report.calls;
    const auto right_answer = answer_of(config, *right_request);
    if (!right_answer) {
      ++report.skipped_unsubstitutable;
      continue;
    }
    ++report.calls;
    const PairVerdict first = judge_pair(turn.question, *left_answer, *right_answer, config);
    if (reached_judge(first)) ++report.calls;
    // The same answers in swapped order, to expose a judge that favours a position.
    const PairVerdict second = judge_pair(turn.question, *right_answer, *left_answer, config);
    if (reached_judge(second)) ++report.calls;

    // The second mapping swaps the names along with the answers: there "b" means the left arm. A
    // judge saying "a" and then "b" thus names the left arm twice.
    ArmTrial trial{.turn_id = turn.turn_id,
                   .left = left.name,
                   .right = right.name,
                   .verdict_left_first = arm_for_verdict(first.verdict, left.name, right.name),
                   .verdict_right_first = arm_for_verdict(second.verdict, right.name, left.name)};
    const std::string& p = trial.verdict_left_first;
    const std::string& q = trial.verdict_right_first;
    // Tested before the comparison, because two "unknown" verdicts are equal and would otherwise
    // be tallied as a win for an arm called "unknown".
    if (p == "unknown" || q == "unknown") {
      trial.winner = "unknown";
      // When both judgments are unknown, the first one's reason is kept.
      trial.judge = p == "unknown" ? first.why : second.why;
      ++report.unknown;
    } else if (p != q) {
      trial.winner = "inconsistent";
      trial.judge = fmt::format("order-first: {} ({}) | order-second: {} ({})", p, first.why, q, second.why);
      ++report.inconsistent;
    } else {
      trial.winner = p;
      trial.judge = first.why;
      if (p == "tie") {
        ++report.ties;
      } else {
        // The first win creates the entry at zero, so arms without a win do not appear in the map.
        ++report.wins[p];
      }
    }
    // `p` and `q` refer into `trial`, so the tallies have to be done before this move.
    report.trials.push_back(std::move(trial));
  }
  return report;
}

}  // namespace orv::replay::arms
