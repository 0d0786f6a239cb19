/*
 * Feeds bullets to is_refusal_text and compares its verdict with the expected one. The first test
 * takes a list of openings and tries each as written, in capitals and behind a lead-in; the second
 * is a table whose rows sit on both sides of the length and wording limits. Those limits count
 * bytes, so the table builds its boundary rows with a helper that pads to an exact size. Rows
 * share no state and can be added in any order.
 */
#include "memory_flush/noise.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::memory_flush {
namespace {

// `head` filled with "z" up to `bytes` bytes, then `tail`.
std::string sized(std::string head, std::size_t bytes, std::string_view tail = "") {
  // Needs `bytes` to be at least the tail's size, as the subtraction is unsigned. With "What
  // happens when we ", 99 and "?", the 21-byte head grows to 98 bytes and the tail makes 99. A
  // head longer than the room left is cut.
  head.resize(bytes - tail.size(), 'z');
  return head + std::string(tail);
}

std::string upper_ascii(std::string text) {
  // Only a to z change, so brackets, digits and apostrophes in an opening stay as they are. The
  // text is a copy, and the caller can go on using its own.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST(NoiseBullet, EveryNoiseOpeningIsNoiseInAnyCase) {
  // Repeats the table in noise.cpp, which is out of reach in an unnamed namespace. An opening
  // removed there fails here, but one added there is not tested until it is added here too.
  const char* const prefixes[] = {
      "[no durable memories",
      "no durable memories",
      "nothing durable",
      "to extract durable memories",
      "i don't have access to the actual",
      "i don't see actual conversation content",
      "please provide the actual conversation",
      "could you please provide the real conversation",
      "[scheduler] ran task",
      "[heartbeat",
      "heartbeat #",
      "heartbeat_ok",
      "## pre-flight data",
      "### system counts",
      "lens:",
      "[lens:",
      "[session] flush:",
      "options:",
      "the daemon log is showing",
      "monitors for process",
      "verifies memory",
      "check system state",
      "check no corruption",
      "validate memory relevance",
      "we can debug this",
      "which path do you want",
      "ready to ",
      "should i ",
      "shall i ",
      "want me to ",
      "do you want",
      "which would you prefer",
      "let me know",
      "what i need from you",
      "are there existing test",
      "go ahead",
      "approve ",
      "i'm ready",
      "i'll run",
      "i'm going to",
      "running now",
      "run all three",
      "run them",
      "yeah, i'm ready",
      "yeah, let",
      "gateway's up",
      "gateway's back",
      "gateway restart",
      "restart the gateway",
  };
  for (const char* prefix : prefixes) {
    // The added remainder is 42 bytes, which takes even "lens:" to 47, so the rule for texts under
    // 15 bytes cannot be what makes the bullet noise.
    const std::string text = std::string(prefix) + " then the long remainder of the line stays";
    // Names the opening in a failure, as the checks below are the same for each.
    SCOPED_TRACE(text);
    EXPECT_TRUE(is_refusal_text(text));
    // Passes only if the bullet is lowered before it is compared with the lower-case table.
    EXPECT_TRUE(is_refusal_text(upper_ascii(text)));
    // Only at the start.
    EXPECT_FALSE(is_refusal_text("Noted plainly: " + text));
  }
}

TEST(NoiseBullet, Rules) {
  struct Case {
    // An owning string rather than a pointer, because many rows are built at run time by sized().
    std::string text;
    bool noise;
  };
  // Limits are tested in pairs, such as "send " at 79 and 80 bytes, so moving one by a single byte
  // fails a row. Some rows are noise for another reason than their group suggests: "a) short" is
  // caught by its 8 bytes, not as an option.
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"NO DURABLE MEMORIES TO EXTRACT FROM THIS SESSION.", true},
      {"--- heartbeat_ok all systems nominal today", true},
      {"  - [DECISION] use SQLite for the store", false},
      // Length: 14 bytes is noise, 15 is not.
      {"abcdefghijklmn", true},
      {"abcdefghijklmno", false},
      {"Decision: use SQLite for the local store", false},
      {"Decision?", true},
      // Heartbeat, lens and run together.
      {"status heartbeat fine, lens: ok, run: 5 done", true},
      {"status heartbeat fine, lens: ok, done", false},
      // Options and commands, case kept.
      {"1. take the first path now", true},
      {"2. take the second path", true},
      {"3. take the third path", true},
      {"4. take the fourth path now", false},
      {"A) take the first path now", true},
      {"B) take the second path", true},
      {"C) take the third path", true},
      {"a) take the first path now", false},
      {"a) short", true},
      {"```bash run the build script", true},
      {"./orv-core mem flush --stdin", true},
      {"./orv-hook is the hook program", false},
      // Parenthesised remarks and the word none.
      {"(this whole line is an aside)", true},
      {"(an aside) then real content", false},
      {"()", true},
      {"NONE", true},
      {"None of the tests failed in the run", false},
      // Questions: up to 99 bytes, unless about a decision and the like.
      {sized("What happens when we ", 99, "?"), true},
      {sized("What happens when we ", 100, "?"), false},
      {sized("What happens when we ", 120, "?"), false},
      {sized("What was the decision when we ", 90, "?"), false},
      {sized("What about the architecture ", 90, "?"), false},
      {sized("Which pattern fits ", 90, "?"), false},
      {sized("Is this a bug we ", 90, "?"), false},
      {sized("Is this a known issue we ", 90, "?"), false},
      {sized("Who wrote fact: this ", 90, "?"), false},
      {sized("Is this an issue we ", 90, "?"), true},
      // "send " under 80 bytes.
      {sized("send the report to ", 79), true},
      {sized("send the report to ", 80), false},
      {sized("sender of the report ", 30), false},
      // "run " up to 59 bytes without decision or pattern.
      {sized("run the tests again ", 59), true},
      {sized("run the tests again ", 60), false},
      {sized("run the decision tests ", 59), false},
      {sized("run the pattern tests ", 40), false},
      // "mixed:" and "plus a bonus:" under 100 bytes.
      {sized("Mixed: some good some bad ", 99), true},
      {sized("Mixed: some good some bad ", 100), false},
      {sized("Plus a bonus: faster builds ", 99), true},
      {sized("Plus a bonus: faster builds ", 100), false},
      // Browser-tab and page chatter anywhere.
      {"Please refresh the page to see the layout", true},
      {"It works: refresh and check the panel", true},
      {"The banner should stay closed on refresh now", true},
      {"The banner should stay gone on refresh now", true},
      {"If it hangs, try closing a tab or two", true},
      {"Memory drops after closing some tabs here", true},
      {"Refreshing the cache takes two seconds", false},
  };
  for (const auto& c : cases) {
    // Shows the bullet's text on failure; the verdicts alone would only print as true and false.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_refusal_text(c.text), c.noise);
  }
}

}  // namespace
}  // namespace orv::memory_flush
