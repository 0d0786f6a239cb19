// Reading the replay judge's answers, and the prompt it is shown.
#include "replay/judge.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::replay {
namespace {

// Covers case folding, outer spaces, a bare keyword and texts just too short to match. "The
// answers are the same" shows that the keyword must open the answer, not merely occur in it.
TEST(ReplayJudge, AnswersAndTheirVerdicts) {
  struct Case {
    std::string answer;
    JudgeVerdict expected;
  };
  // The full prefix is kept in front of the judge's words, so an empty answer yields the prefix
  // alone.
  const std::string wrong = "the judge did not answer in the required shape: ";
  const Case cases[] = {
      {"changed: the deadline", {"yes", "the deadline"}},
      {"  CHANGED:   the dog's name  \n", {"yes", "the dog's name"}},
      {"Changed", {"yes", ""}},  // 7 bytes, nothing after
      {"Same.", {"no", "Same."}},
      {"SAME — for every other case.", {"no", "SAME — for every other case."}},
      {"The answers are the same", {"unknown", wrong + "The answers are the same"}},
      {"CHANG", {"unknown", wrong + "CHANG"}},
      {"sam", {"unknown", wrong + "sam"}},
      {"", {"unknown", wrong}},
  };
  // The failing answer is streamed along, since the loop would otherwise not tell which case
  // broke.
  for (const Case& c : cases) EXPECT_EQ(read_judge_answer(c.answer), c.expected) << c.answer;
}

TEST(ReplayJudge, KeptTextIsCutInCharacters) {
  const std::string long_change = "CHANGED: " + std::string(400, 'x');
  EXPECT_EQ(read_judge_answer(long_change).text, std::string(299, 'x'));  // 300 after the first 8, trimmed
  std::string same = "Same";
  // The two-byte letter tells a cut in characters from a cut in bytes. The input has 254
  // characters, of which 200 are kept: the 4 of "Same" and 196 more.
  for (int i = 0; i < 250; ++i) same += "é";
  EXPECT_EQ(read_judge_answer(same).text, "Same" + [] {
    std::string s;
    for (int i = 0; i < 196; ++i) s += "é";
    return s;
  }());
  // 200 letters without a keyword are cut to 160, and the prefix does not count towards that
  // limit.
  const std::string odd(200, 'q');
  EXPECT_EQ(read_judge_answer(odd).text, "the judge did not answer in the required shape: " + std::string(160, 'q'));
  EXPECT_EQ(unreachable_judge("connect: refused").text, "the judge could not be reached: connect: refused");
  EXPECT_EQ(unreachable_judge("x").verdict, "unknown");
}

TEST(ReplayJudge, PromptShowsBothAnswersCutTo3000Characters) {
  // 100 characters over the limit, so the cut must show in the prompt, while the short second
  // answer must pass through whole.
  const std::string with(3100, 'w');
  const std::string prompt = judge_prompt(with, "short answer");
  EXPECT_TRUE(prompt.starts_with("Two answers to the same question. The first was written with the person's saved "
                                 "notes available; the second without them.\n\n"));
  // Finding the heading, exactly 3000 letters and the next heading in one piece proves that the
  // cut adds no mark such as an ellipsis.
  EXPECT_NE(prompt.find("WITH NOTES:\n" + std::string(3000, 'w') + "\n\nWITHOUT NOTES:\nshort answer\n\n"),
            std::string::npos);
  // Rules out a longer run of the letter anywhere else in the prompt.
  EXPECT_EQ(prompt.find(std::string(3001, 'w')), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("Answer in this shape and nothing else:\nCHANGED: <the one thing the notes added that "
                               "is now missing>\nSAME — for every other case."));
}

}  // namespace
}  // namespace orv::replay
