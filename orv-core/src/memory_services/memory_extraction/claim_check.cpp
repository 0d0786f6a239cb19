/*
 * Checks extracted bullets against the text they came from by putting a yes/no question to an LLM.
 * verify_claims drives the work: claim_text reduces a bullet to its bare claim, claim_prompt sets
 * source and claim into the question, and verdict_of_answer maps the reply to a verdict. Bullets
 * share no state, so the outcome of one call does not touch the verdict of another.
 */
#include "memory_extraction/claim_check.h"

#include <fmt/format.h>

#include <optional>

#include "llm/llm_complete.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::memory_extraction {
namespace {

bool is_tag_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::string claim_text(std::string_view bullet) {
  std::string_view rest = bullet;
  // Trimming again after each marker lets mixed runs go: "* - [DEAD_END] x" loses "*", then "-".
  // Only the front is looked at, so a dash inside the text stays.
  for (rest = util::trim(rest); !rest.empty() && (rest.front() == '-' || rest.front() == '*');
       rest = util::trim(rest))
    rest.remove_prefix(1);
  // The size test comes first because it keeps rest[1] in range. A bracket that does not open with
  // A to Z, such as "[2024]", stays part of the claim.
  if (rest.size() >= 3 && rest.front() == '[' && rest[1] >= 'A' && rest[1] <= 'Z') {
    const auto close = rest.find(']');
    if (close != std::string_view::npos) {
      bool tag = true;
      // One foreign character keeps the whole bracket: "[Mixed]" fails at the "i".
      for (char c : rest.substr(1, close - 1)) tag = tag && is_tag_char(c);
      if (tag) rest.remove_prefix(close + 1);
    }
  }
  return std::string(util::trim(rest));
}

std::string claim_prompt(std::string_view source, std::string_view claim) {
  return fmt::format(
      "Is this claim stated or directly implied by the source text? You are not judging whether it is "
      "TRUE or reasonable \u2014 only whether the source says it.\n"
      "\n"
      "SOURCE:\n"
      "{}\n"
      "\n"
      "CLAIM:\n"
      "{}\n"
      "\n"
      "Answer exactly one word: YES if the source states or directly implies the claim, NO if the claim "
      "adds anything the source does not support. A claim that is merely plausible given the source is NO.",
      source, claim);
}

ClaimVerdict verdict_of_answer(std::string_view answer) {
  // Lowering instead of upper-casing reads the same ASCII letters.
  const std::string folded = util::ascii_lower(util::trim(answer));
  if (folded.starts_with("yes")) return ClaimVerdict::supported;
  if (folded.starts_with("no")) return ClaimVerdict::rejected;
  return ClaimVerdict::unknown;
}

std::vector<std::pair<std::string, ClaimVerdict>> verify_claims(
    const config::memory_config::MemoryConfig& config, std::string_view source,
    std::span<const std::string> bullets) {
  std::vector<std::pair<std::string, ClaimVerdict>> verdicts;
  verdicts.reserve(bullets.size());
  for (const std::string& bullet : bullets) {
    const std::string claim = claim_text(bullet);
    // Starting from unknown covers both the empty claim and the failed call.
    ClaimVerdict verdict = ClaimVerdict::unknown;
    if (!claim.empty()) {
      auto answer = llm::llm_complete(config, claim_prompt(source, claim), std::nullopt);
      if (answer) {
        verdict = verdict_of_answer(*answer);
      } else {
        project::print_error_text(
            fmt::format("[extract-verify] check could not run: {}\n", answer.error().chain()));
      }
    }
    verdicts.emplace_back(bullet, verdict);
  }
  return verdicts;
}

}  // namespace orv::memory_extraction
