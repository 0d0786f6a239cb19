// The judge of a counterfactual replay: the prompt that shows the answer
// written with the person's notes beside the one written without them, and
// the reading of the judge's answer as a verdict. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::replay {

// The judge's user text (no system text). Each answer is cut to its first
// 3000 characters here.
std::string judge_prompt(std::string_view with_notes, std::string_view without_notes);

struct JudgeVerdict {
  std::string verdict;  // "yes", "no" or "unknown"
  std::string text;     // what is stored as the judge's words

  friend bool operator==(const JudgeVerdict&, const JudgeVerdict&) = default;
};

// Reads an answer: "CHANGED…" (any case) is "yes" with what follows the
// first 8 characters (at most 300, trimmed), "SAME…" is "no" with the first
// 200 characters, anything else is "unknown" naming the wrong shape.
JudgeVerdict read_judge_answer(std::string_view answer);

// The verdict of a judge that could not be reached.
JudgeVerdict unreachable_judge(std::string_view error_chain);

}  // namespace orv::replay
