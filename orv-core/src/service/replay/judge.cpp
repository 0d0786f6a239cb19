// The replay judge's prompt and the reading of its answer.
#include "replay/judge.h"

#include <fmt/format.h>

#include "replay/text_rules.h"
#include "util/text.h"

namespace orv::replay {
namespace {

// Applied to each answer on its own, so a long first answer cannot crowd the second one out of the
// prompt.
constexpr std::size_t kAnswerChars = 3000;

// `text` without its first `count` characters; empty when it is shorter.
std::string_view drop_chars(std::string_view text, std::size_t count) {
  // first_chars counts characters while substr counts bytes. Using the byte size of the cut head
  // keeps the split on a character border, and a text shorter than count leaves an empty rest.
  const std::string head = util::first_chars(text, count);
  return text.substr(head.size());
}

}  // namespace

std::string judge_prompt(std::string_view with_notes, std::string_view without_notes) {
  return fmt::format(
      "Two answers to the same question. The first was written with the person's saved notes available; the "
      "second without them.\n"
      "\n"
      "Do the NOTES ADD something? That is: is the second answer missing a fact, a name, a preference or a "
      "detail that the first one had?\n"
      "\n"
      "Answer SAME when the two say the same thing in different words, when the FIRST answer is empty, an error "
      "or says nothing, or when the SECOND answer is richer, longer or more useful. Only the notes ADDING "
      "something counts as CHANGED.\n"
      "\n"
      "WITH NOTES:\n"
      "{}\n"
      "\n"
      "WITHOUT NOTES:\n"
      "{}\n"
      "\n"
      "Answer in this shape and nothing else:\n"
      "CHANGED: <the one thing the notes added that is now missing>\n"
      "SAME — for every other case.",
      util::first_chars(with_notes, kAnswerChars), util::first_chars(without_notes, kAnswerChars));
}

JudgeVerdict read_judge_answer(std::string_view answer) {
  const std::string_view t = util::trim(answer);
  // The upper-case copy serves only to match the keyword; the text that is kept comes from t, so
  // its case survives.
  const std::string u = ascii_upper(t);
  // Dropping 8 characters removes the 7 letters and the colon. The cut to 300 comes before the
  // trim, so a space after the colon uses up one of them: "CHANGED: " followed by 400 letters
  // keeps 299.
  if (t.size() >= 7 && u.starts_with("CHANGED"))
    return {"yes", std::string(util::trim(util::first_chars(drop_chars(t, 8), 300)))};
  if (t.size() >= 4 && u.starts_with("SAME")) return {"no", util::first_chars(t, 200)};
  return {"unknown", "the judge did not answer in the required shape: " + util::first_chars(t, 160)};
}

// An unreachable judge gives "unknown" and not "no", so a failed call is not counted as an
// unchanged answer.
JudgeVerdict unreachable_judge(std::string_view error_chain) {
  return {"unknown", "the judge could not be reached: " + std::string(error_chain)};
}

}  // namespace orv::replay
