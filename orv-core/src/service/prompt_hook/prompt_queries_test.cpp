// The daemon's sub-queries for one prompt.
#include "prompt_hook/prompt_queries.h"

#include <gtest/gtest.h>

namespace orv::prompt_hook {
namespace {

using Queries = std::vector<std::string>;

TEST(SplitPromptQueries, Cases) {
  const std::string ten = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10";
  const std::string fifteen = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15";
  struct Case {
    std::string prompt;
    Queries expected;
  };
  const Case cases[] = {
      {" \n\t ", {}},
      {"  remind me of the plan  ", {"remind me of the plan"}},
      {"what is my name and email",
       {"what is my name and email", "what is my name", "what is my email"}},
      {"who is my manager and my dentist",
       {"who is my manager and my dentist", "who is my manager", "who is my dentist"}},
      {"tell me about the outage and what now",
       {"tell me about the outage and what now", "tell me about the outage", "what now"}},
      {"fix the login bug and deploy", {"fix the login bug and deploy", "fix the login bug", "deploy"}},
      {"cats and dogs", {"cats and dogs"}},
      {"what is the capital of France and Spain",
       {"what is the capital of France and Spain", "what is the capital of France",
        "what is Spain"}},
      {"what's my name and my my email", {"what's my name and my my email", "what's my name",
                                          "what is my email"}},
      {"a b and c", {"a b and c", "a b", "c"}},
      {"What is my name AND email", {"What is my name AND email"}},
      // The first " and " leaves one word on the left; " or " is tried next.
      {"cats and dogs or birds", {"cats and dogs or birds", "cats and dogs", "birds"}},
      // A left half of 15 words rejects " and "; " & " is tried at its own place.
      {ten + " & b1 b2 b3 b4 and c", {ten + " & b1 b2 b3 b4 and c", ten, "b1 b2 b3 b4 and c"}},
      {"a b and " + fifteen, {"a b and " + fifteen}},
      // Sub-questions come back as they are, however many.
      {"What is my name? Where do I live? Who is my boss?",
       {"What is my name?", "Where do I live?", "Who is my boss?"}},
      // Sub-questions equal apart from case count once; the conjunction step follows.
      {"what is my name? WHAT IS MY NAME? and more",
       {"what is my name? WHAT IS MY NAME? and more", "what is my name? WHAT IS MY NAME?",
        "what is my more"}},
      // A second query equal to the left half is not repeated.
      {"my dog and my dog", {"my dog and my dog", "my dog"}},
      // Line breaks stay in the first entry.
      {"what is my name\r\nand email", {"what is my name\r\nand email"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_prompt_queries(c.prompt), c.expected) << c.prompt;
}

}  // namespace
}  // namespace orv::prompt_hook
