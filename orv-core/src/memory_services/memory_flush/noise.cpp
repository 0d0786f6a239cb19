// The noise test of memory bullets; see noise.h.
#include "memory_flush/noise.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace orv::memory_flush {
namespace {

// Lower-case openings of noise, by kind: empty extractions and refusals,
// status echoes, questions and offers, progress talk, gateway chatter.
constexpr std::string_view kNoisePrefixes[] = {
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

// Openings of list items and commands, case kept.
constexpr std::string_view kOptionPrefixes[] = {"1.", "2.", "3.",  "A)",
                                                "B)", "C)", "```", "./orv-core"};

// A question is kept when it is about one of these.
constexpr std::string_view kQuestionTopics[] = {"decision", "architecture", "pattern",
                                                "bug",      "known issue",  "fact:"};

// Browser-tab chatter anywhere in the text.
constexpr std::string_view kTabChatter[] = {"refresh the page",       "refresh and ",
                                            "stay closed on refresh", "stay gone on refresh",
                                            "try closing a tab",      "closing some tabs"};

// The table is taken by reference to an array so that N is deduced; entries can be added to a
// table without keeping a count.
template <std::size_t N>
bool starts_with_any(std::string_view text, const std::string_view (&prefixes)[N]) {
  // The match is byte for byte. A table in lower case therefore needs lowered text, while
  // kOptionPrefixes needs the text as written.
  return std::any_of(std::begin(prefixes), std::end(prefixes),
                     [&](std::string_view p) { return text.starts_with(p); });
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&parts)[N]) {
  return std::any_of(std::begin(parts), std::end(parts),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// The rules are joined by "or": each one can only return true, so a bullet is kept when none
// matches. A topic word spares a bullet from the question rule alone: "Decision?" is 9 bytes and
// still falls to the length rule.
bool is_refusal_text(std::string_view bullet) {
  std::string_view text = util::trim(bullet);
  while (text.starts_with('-')) text.remove_prefix(1);
  // Trimmed again because taking off the dashes exposes the space behind them; "--- heartbeat_ok"
  // would otherwise start with a space and miss its prefix.
  text = util::trim(text);
  const std::string lower = util::to_lower(text);
  // Bytes, not characters, so a letter outside ASCII counts for more than one against the limits
  // below.
  const std::size_t n = text.size();

  if (starts_with_any(lower, kNoisePrefixes)) return true;
  // All three words are required, since a plain remark may well hold one or two of them.
  if (contains(lower, "heartbeat") && contains(lower, "lens:") && contains(lower, "run:"))
    return true;
  // Tested on the text with its case kept: "A) take the first path now" is noise, "a) take the
  // first path now" is not.
  if (starts_with_any(text, kOptionPrefixes)) return true;
  // The size test comes first because front() and back() must not be called on an empty view.
  if ((n >= 2 && text.front() == '(' && text.back() == ')') || text == "NONE" || text == "none")
    return true;
  // Also catches the empty bullet and one made of dashes only.
  if (n < 15) return true;
  if (n <= 99 && text.ends_with('?') && !contains_any(lower, kQuestionTopics)) return true;
  const std::size_t ln = lower.size();
  if (lower.starts_with("send ") && ln < 80) return true;
  // The limit is inclusive: 59 bytes is noise, 60 is kept.
  if (lower.starts_with("run ") && ln <= 59 && !contains(lower, "decision") &&
      !contains(lower, "pattern")) {
    return true;
  }
  if ((lower.starts_with("mixed:") || lower.starts_with("plus a bonus:")) && ln < 100) return true;
  // Searched anywhere, unlike the prefixes. The space ending "refresh and " matters, and
  // "Refreshing the cache" matches no entry.
  return contains_any(lower, kTabChatter);
}

}  // namespace orv::memory_flush
