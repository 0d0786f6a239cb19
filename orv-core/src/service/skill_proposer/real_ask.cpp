// The real-ask rules; see real_ask.h.
#include "skill_proposer/real_ask.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Conversations of commands, checks, tests and imports, not of the person.
constexpr std::array<std::string_view, 13> kMachinePrefixes = {
    "cli:",  "verify-", "test-", "test_",    "test:",    "tests-",    "e2e",
    "smoke", "bench",   "brainctx:", "capture:", "import:", "workbench:"};

// The relay channel's workbench conversation is the person's own.
constexpr std::string_view kRelayWorkbench = "workbench:channel:relay";

// Words a bare reply is made of ("yes, go ahead", "send it now").
constexpr std::array<std::string_view, 62> kReplyWords = {
    "yes",      "yep",     "yeah",     "yup",      "ok",         "okay",       "sure",
    "please",   "pls",     "thanks",   "thank",    "you",        "ty",         "go",
    "ahead",    "and",     "do",       "it",       "that",       "this",       "them",
    "one",      "so",      "now",      "right",    "away",       "run",        "send",
    "book",     "buy",     "pay",      "order",    "submit",     "confirm",    "continue",
    "proceed",  "approve", "approved", "looks",    "sounds",     "good",       "great",
    "fine",     "perfect", "works",    "all",      "set",        "for",        "me",
    "the",      "is",      "that's",   "thats",    "it's",       "its",        "correct",
    "absolutely", "definitely", "script", "again", "too",        "also"};

constexpr std::array<std::string_view, 3> kChatSurfaces = {"web", "relay", "panel"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
}

// The word without the characters other than ASCII letters, digits and
// apostrophes at its ends (a non-ASCII character goes byte by byte).
std::string_view trim_word(std::string_view word) {
  while (!word.empty() && !is_word_byte(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_word_byte(word.back())) word.remove_suffix(1);
  return word;
}

bool passes_rule_one(std::string_view conversation_id) {
  const std::string id = util::ascii_lower(util::trim(conversation_id));
  if (id.empty() || id == kRelayWorkbench) return true;
  return std::none_of(kMachinePrefixes.begin(), kMachinePrefixes.end(),
                      [&](std::string_view prefix) { return id.starts_with(prefix); });
}

}  // namespace

bool is_real_ask(std::string_view conversation_id, std::string_view text) {
  return passes_rule_one(conversation_id) && is_real_request(text);
}

bool is_real_request(std::string_view text) {
  std::string ask = util::ascii_lower(util::trim(text));
  while (!ask.empty() && (ask.back() == '.' || ask.back() == '!' || ask.back() == '?'))
    ask.pop_back();
  std::replace_if(
      ask.begin(), ask.end(), [](char c) { return c == ',' || c == ';' || c == ':'; }, ' ');
  const std::vector<std::string_view> words = util::white_space_words(ask);
  if (words.size() < 4) return false;
  return std::any_of(words.begin(), words.end(), [](std::string_view word) {
    return !is_one_of(trim_word(word), kReplyWords);
  });
}

bool is_direct_ask(std::string_view conversation_id, std::optional<std::string_view> source) {
  if (conversation_id == kRelayWorkbench) return true;
  // A fixed text that passes rule 2, so that rule 1 alone decides.
  if (!is_real_ask(conversation_id, "placeholder words for rule one")) return false;
  if (!source) return false;
  return is_one_of(std::string_view(util::ascii_lower(util::trim(*source))), kChatSurfaces);
}

}  // namespace orv::skill_proposer
