// Splitting prompts into sub-questions.
#include "inject_select/prompt_terms.h"

#include <gtest/gtest.h>

namespace orv::inject_select {
namespace {

using Terms = std::vector<std::string>;

TEST(NormalizeClause, Cases) {
  struct Case {
    const char* clause;
    const char* expected;
  };
  const Case cases[] = {
      {"  - \u2022 what is it -  ", "what is it"},
      {"And   where is it", "where is it"},
      {"AND and twice", "and twice"},
      {"& who is it", "who is it"},
      {"andrew is here", "andrew is here"},
      {"\u2022", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_clause(c.clause), c.expected) << c.clause;
}

TEST(EnsureQuestionMark, Cases) {
  EXPECT_EQ(ensure_question_mark("where"), "where?");
  EXPECT_EQ(ensure_question_mark("where?"), "where?");
  EXPECT_EQ(ensure_question_mark("stop."), "stop.");
  EXPECT_EQ(ensure_question_mark("go!"), "go!");
  EXPECT_EQ(ensure_question_mark(""), "?");
}

TEST(PromptTerms, Cases) {
  struct Case {
    const char* prompt;
    Terms expected;
  };
  const Case cases[] = {
      {"", {""}},
      {"  \n\t ", {""}},
      {"What is my name? And where was I born?", {"What is my name?", "where was I born?"}},
      {"  what is the capital of France?  ", {"what is the capital of France?"}},
      {"Why? How?", {"Why? How?"}},
      // Line ends cut too, and clauses of two words are dropped.
      {"tell me the time\nok then\nlist my open tasks",
       {"tell me the time?", "list my open tasks?"}},
      // No question mark: pieces between " and " that read as questions.
      {"Who is my manager and what is the deadline",
       {"Who is my manager?", "what is the deadline?"}},
      {"apples and pears and plums", {"apples and pears and plums"}},
      // A typographic apostrophe does not make the first word a question word.
      {"who\u2019s the lead here, when does it ship",
       {"who\u2019s the lead here, when does it ship"}},
      {"who\u2019s the lead do i ask, when does it ship",
       {"who\u2019s the lead do i ask?", "when does it ship?"}},
      // A comma cuts even inside a number.
      {"how much is 1,500 dollars, what is the fee", {"how much is 1?", "what is the fee?"}},
      // Only one piece passes the question test.
      {"  I like tea, and do i need milk  ", {"I like tea, and do i need milk"}},
      {"what do you do & where do you live", {"what do you do?", "where do you live?"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prompt_terms(c.prompt), c.expected) << c.prompt;
  }
}

TEST(PromptTerms, KeepsTheFirstSixQuestions) {
  EXPECT_EQ(prompt_terms("q one a? q two b? q three c? q four d? q five e? q six f? q seven g? "
                         "q eight h?"),
            (Terms{"q one a?", "q two b?", "q three c?", "q four d?", "q five e?", "q six f?"}));
  EXPECT_EQ(prompt_terms("who is one, who is two, who is three, who is four, who is five, "
                         "who is six, who is seven"),
            (Terms{"who is one?", "who is two?", "who is three?", "who is four?", "who is five?",
                   "who is six?"}));
}

}  // namespace
}  // namespace orv::inject_select
