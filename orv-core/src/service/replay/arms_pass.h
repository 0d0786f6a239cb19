// The replay-arms comparison: for each recorded turn, the answer with the
// memory block that shipped against the answer with another arm's block in
// its place, judged blind twice with the two answers in both orders. A win
// counts only when it survives the swap. Nothing is stored; one turn and
// one model call at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/arm_turns.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::replay::arms {

// A memory block that could have stood in the request: "orv" (the block
// that shipped), "none" (no memory) or the stem of an arm file.
struct ReplayArm {
  std::string name;
  std::string block;

  friend bool operator==(const ReplayArm&, const ReplayArm&) = default;
};

// One judge call: "a", "b", "tie" or "unknown", with the reason.
struct PairVerdict {
  std::string verdict;
  std::string why;

  friend bool operator==(const PairVerdict&, const PairVerdict&) = default;
};

struct ArmTrial {
  std::string turn_id;
  std::string left;                 // always "orv"
  std::string right;                // the arm compared against
  std::string verdict_left_first;   // an arm name, "tie" or "unknown"
  std::string verdict_right_first;  // the same, with the right answer shown first
  std::string winner{};             // an arm name, "tie", "inconsistent" or "unknown"
  std::string judge{};

  friend bool operator==(const ArmTrial&, const ArmTrial&) = default;
};

struct ArmsReport {
  std::string provider;
  std::vector<ArmTrial> trials;
  std::map<std::string, std::int64_t> wins;  // arms with at least one win
  std::int64_t ties = 0;
  std::int64_t inconsistent = 0;
  std::int64_t unknown = 0;
  std::int64_t skipped_unsubstitutable = 0;
  std::int64_t calls = 0;
  std::optional<std::string> declined;  // a pass leaves it empty
};

ReplayArm shipped_arm();

// The request `arm` would have sent for `turn`: unchanged for "orv", else
// the shipped block swapped for the arm's (trimmed). Nothing when the turn's
// block is blank or not in its request.
std::optional<std::string> substitute(const ArmTurn& turn, const ReplayArm& arm);

// The blind judge's prompt and its reading.
std::string pair_prompt(std::string_view question, std::string_view answer_a, std::string_view answer_b);
PairVerdict read_pair_answer(std::string_view answer);
PairVerdict judge_pair(std::string_view question, std::string_view answer_a, std::string_view answer_b,
                       const config::memory_config::MemoryConfig& config);

// "a" → the arm shown as A, "b" → the arm shown as B, "tie" → "tie",
// anything else → "unknown".
std::string arm_for_verdict(std::string_view verdict, std::string_view shown_a, std::string_view shown_b);

ArmsReport run_arms(const std::vector<ArmTurn>& turns, const ReplayArm& left, const ReplayArm& right,
                    const std::string& provider, const config::memory_config::MemoryConfig& config);

}  // namespace orv::replay::arms
