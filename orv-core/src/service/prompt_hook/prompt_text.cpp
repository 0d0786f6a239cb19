// Turn markers, automated frames and query cleaning of prompt texts.
#include "prompt_hook/prompt_text.h"

#include <algorithm>
#include <array>

#include "prompt_hook/prompt_words.h"
#include "util/env.h"
#include "util/system_reminders.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

// Reads and cleans raw prompt text with plain substring searches, not a markup parser. Two readers
// take the turn id and guest flag from the turn marker, so they need the prompt before
// clean_prompt_query removes that marker. The cleaner strips injected material in a fixed order
// and caps what is left by word count. Two further helpers work on query text: one detects
// automated messages, the other reduces a recall request to its topic. Nothing is kept between
// calls; the word limit is read from the environment each time.
constexpr std::string_view kMarkerOpener = "<orv_turn id=\"";
constexpr std::string_view kMarkerEnd = "/>";
constexpr std::string_view kGuestAttribute = "guest=\"1\"";
constexpr std::size_t kMaxTurnIdBytes = 64;
constexpr std::string_view kNewMessage = "User's new message:";
constexpr std::uint64_t kDefaultMaxQueryWords = 400;

// Entries must be lower case because they are searched for in lowered text. Those without a
// closing bracket also match tags that carry attributes.
constexpr std::array<std::string_view, 7> kAutomatedMarks = {
    "not user input",         "<task-notification",
    "<system-reminder",       "this is an automated background-task event",
    "<local-command-stdout>", "<command-name>",
    "<command-message>",
};

// Blocks wrapped in these tags are context handed to the assistant, never
// the person's words.
constexpr std::array<std::string_view, 3> kContextTags = {"orv_ground_truth", "convo_recall_tool",
                                                          "conversation_history"};

struct Delimiters {
  std::string_view open;
  std::string_view close;
};
// The context blocks this system (and its former name) injects.
constexpr std::array<Delimiters, 2> kInjectedBlocks = {{
    {"\u27e6orv:context", "\u27e6/orv:context\u27e7"},
    {"\u27e6quarn:context", "\u27e6/quarn:context\u27e7"},
}};

// The trailing space keeps whole words apart, so "so " does not match "some". The phrases below
// rely on the same thing.
constexpr std::array<std::string_view, 5> kFillers = {"ok ", "okay ", "hey ", "so ", "alright "};
constexpr std::array<std::string_view, 13> kRequestPhrases = {
    "tell me what you remember about ",
    "tell me what you know about ",
    "tell me everything about ",
    "tell me more about ",
    "tell me about ",
    "what do you remember about ",
    "what do you know about ",
    "what do you have on ",
    "what about ",
    "describe ",
    "explain ",
    "remind me about ",
    "remind me what ",
};
constexpr std::array<std::string_view, 8> kTailPhrases = {" from the memory hooks",
                                                          " from the memory hook",
                                                          " from memory hooks",
                                                          " from earlier conversations",
                                                          " from earlier",
                                                          " in the memory",
                                                          " in memory",
                                                          " from the hooks"};

// Every `open`…`close` block removed; an unclosed one drops the rest.
std::string remove_blocks(std::string_view text, std::string_view open, std::string_view close) {
  // The text on both sides of a block is joined with nothing between: "a<t>b</t>c" gives "ac". A
  // block ends at the first closer after its opener, so nesting is not tracked.
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto at = text.find(open);
    if (at == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, at));
    const auto end = text.find(close, at);
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + close.size());
  }
}

std::string strip_injected_context(std::string text) {
  for (const auto& [open, close] : kInjectedBlocks) {
    if (text.find(open) != std::string::npos) text = remove_blocks(text, open, close);
  }
  return text;
}

std::string remove_turn_marker(std::string text) {
  const auto opener = text.find(kMarkerOpener);
  const auto end = text.find(kMarkerEnd);
  if (opener == std::string::npos || end == std::string::npos || end < opener) return text;
  // Line breaks directly after the marker go with it, so the message does not start with blank
  // lines.
  std::string_view after = std::string_view(text).substr(end + kMarkerEnd.size());
  while (!after.empty() && after.front() == '\n') after.remove_prefix(1);
  std::string out = text.substr(0, opener);
  out.append(after);
  return out;
}

std::uint64_t max_query_words() {
  const auto value = env::get("ORV_MEMORY_MAX_QUERY_WORDS");
  if (!value) return kDefaultMaxQueryWords;
  // A value that does not parse falls back to 400, the same as an unset one.
  return util::parse_u64(std::string_view(*value)).value_or(kDefaultMaxQueryWords);
}

std::string cap_words(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  const std::uint64_t cap = max_query_words();
  // Zero means no limit, not an empty query.
  if (cap == 0) return std::string(trimmed);
  const auto words = split_white_space(trimmed);
  if (words.size() <= cap) return std::string(trimmed);
  std::string out;
  // Keeps the last words, not the first: with a cap of 3, "a b c d e" starts at index 5 - 3 = 2
  // and gives "c d e". Only text over the cap has its inner whitespace reduced to single spaces.
  for (std::size_t i = words.size() - cap; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out.append(words[i]);
  }
  return out;
}

}  // namespace

// Returns the id of the first marker, or nothing unless it has 1 to 64 bytes of ASCII letters,
// digits and hyphens. For example, <orv_turn id="ab-1" guest="1"/> gives ab-1.
std::optional<std::string> turn_id_from_marker(std::string_view prompt) {
  const auto opener = prompt.find(kMarkerOpener);
  if (opener == std::string_view::npos) return std::nullopt;
  const std::size_t start = opener + kMarkerOpener.size();
  const auto quote = prompt.find('"', start);
  if (quote == std::string_view::npos) return std::nullopt;
  const std::string_view id = prompt.substr(start, quote - start);
  if (id.empty() || id.size() > kMaxTurnIdBytes) return std::nullopt;
  const bool plain = std::ranges::all_of(id, [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!plain) return std::nullopt;
  return std::string(id);
}

bool is_guest_turn(std::string_view prompt) {
  const auto opener = prompt.find(kMarkerOpener);
  if (opener == std::string_view::npos) return false;
  const auto end = prompt.find(kMarkerEnd, opener);
  // The search stays within the marker, so the same attribute text later in the message does not
  // make a guest turn. Without an end, the rest of the prompt is searched.
  const std::string_view marker = end == std::string_view::npos
                                      ? prompt.substr(opener)
                                      : prompt.substr(opener, end + kMarkerEnd.size() - opener);
  return marker.find(kGuestAttribute) != std::string_view::npos;
}

bool is_not_user_input(std::string_view query) {
  const std::string lower = ascii_lower(query);
  return std::ranges::any_of(kAutomatedMarks, [&](std::string_view mark) {
    return lower.find(mark) != std::string::npos;
  });
}

std::string clean_prompt_query(std::string_view prompt) {
  std::string text(prompt);
  // The last heading wins, so earlier turns quoted before it are dropped along with it.
  if (const auto at = text.rfind(kNewMessage); at != std::string::npos) {
    text.erase(0, at + kNewMessage.size());
  }
  text = remove_turn_marker(std::move(text));
  text = strip_injected_context(std::move(text));
  text = util::strip_system_reminders(text);
  for (std::string_view tag : kContextTags) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    text = remove_blocks(text, open, close);
  }
  // The cap comes last, so that removed context does not use up the word limit.
  return cap_words(text);
}

std::string strip_recall_phrasing(std::string_view query) {
  const std::string_view t = util::trim(query);
  const std::string l = ascii_lower(t);
  // Offsets found in the lowered text are used to cut `t`, so lowering must keep every byte
  // position.
  const std::string_view lv = l;

  std::size_t f = 0;
  if (l.size() > 2) {
    for (std::string_view filler : kFillers) {
      if (lv.starts_with(filler)) {
        f = filler.size();
        break;
      }
    }
  }
  std::size_t p = 0;
  for (std::string_view phrase : kRequestPhrases) {
    // The phrase must come directly after the filler, if there was one, or at the very start.
    if (lv.substr(f).starts_with(phrase)) {
      p = phrase.size();
      break;
    }
  }
  std::size_t e = t.size();
  bool tail = false;
  for (std::string_view phrase : kTailPhrases) {
    if (const auto at = lv.find(phrase); at != std::string_view::npos) {
      // The earliest tail found anywhere wins and cuts off everything after it.
      e = tail ? std::min(e, at) : at;
      tail = true;
    }
  }
  // A filler alone is no reason to rewrite: "ok deploy it" comes back whole.
  if (p == 0 && !tail) return std::string(query);

  // For "ok tell me about the parser from earlier?", f is 3 and p is 14, so the topic starts at
  // 17; the tail is at 27, which leaves "the parser".
  const std::size_t start = f + p;
  // A tail can overlap the phrase: in "tell me about in memory" the start is 14 and the tail is at
  // 13. Without this check the unsigned length would wrap around.
  if (start < e) {
    std::string_view topic = util::trim(t.substr(start, e - start));
    while (!topic.empty() &&
           std::string_view("?.!,;:").find(topic.back()) != std::string_view::npos) {
      topic.remove_suffix(1);
    }
    topic = util::trim(topic);
    if (!topic.empty()) return std::string(topic);
  }
  // When nothing is left as a topic, the query is returned unchanged, so a non-empty query does
  // not become empty.
  return std::string(query);
}

}  // namespace orv::prompt_hook
