// Keeping the history rows that share enough of the question's words, best
// and newest first, without near-repeats.
#include "history_recall/rank_lines.h"

#include <algorithm>

#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

// Scores candidate rows by how many keywords they hold, sorts them, then shortens each text and
// drops near-repeats until the limit is reached. snippet and the repeat check both cut through
// prefix_chars, which counts code points, so a cut never splits a character. Both lengths apply to
// text whose white space is already collapsed.
constexpr std::size_t kSnippetChars = 220;
constexpr std::size_t kRepeatChars = 120;

// The first `n` code points of valid UTF-8 text.
std::string_view prefix_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    i += tokenizer::unicode::sequence_length(static_cast<unsigned char>(text[i]));
  }
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace

std::string snippet(std::string_view text) {
  // prefix_chars steps by lead bytes and needs valid UTF-8, so the text is repaired first.
  const std::string valid = util::to_valid_utf8(text);
  std::string collapsed;
  collapsed.reserve(valid.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < valid.size()) {
    const std::size_t start = i;
    if (tokenizer::unicode::is_whitespace(tokenizer::unicode::next(valid, i))) {
      pending_space = true;
      continue;
    }
    if (pending_space && !collapsed.empty()) collapsed += ' ';
    pending_space = false;
    collapsed.append(valid, start, i - start);
  }
  if (util::utf8_length(collapsed) <= kSnippetChars) return collapsed;
  std::string cut(prefix_chars(collapsed, kSnippetChars));
  cut += "\u2026";
  return cut;
}

std::vector<HistoryLine> rank_lines(std::span<const Candidate> candidates,
                                    std::span<const std::string> keywords, std::size_t limit) {
  // One keyword needs one match, two or more need two. With no keywords the need is zero and every
  // candidate passes.
  const std::size_t needed = std::min<std::size_t>(2, keywords.size());
  struct Scored {
    const Candidate* candidate;
    std::size_t matched;
  };
  std::vector<Scored> kept;
  for (const Candidate& c : candidates) {
    const std::string lowered = util::to_lower(c.text);
    std::size_t matched = 0;
    for (const std::string& k : keywords) {
      // This is a substring test, so "plan" also counts in "planning". Keywords must already be
      // lower-case, since only the text is lowered here.
      if (lowered.find(k) != std::string::npos) ++matched;
    }
    if (matched >= needed) kept.push_back({&c, matched});
  }
  std::ranges::stable_sort(kept, [](const Scored& a, const Scored& b) {
    if (a.matched != b.matched) return a.matched > b.matched;
    // Times compare as text, which follows real time only when the rows share one sortable format.
    return a.candidate->time > b.candidate->time;
  });

  std::vector<HistoryLine> lines;
  for (const Scored& s : kept) {
    if (lines.size() >= limit) break;
    std::string text = snippet(s.candidate->text);
    if (text.empty()) continue;
    // Texts shorter than 120 characters are compared whole. Because the rows come best first, the
    // better of two repeats is the one kept.
    const std::string_view head = prefix_chars(text, kRepeatChars);
    const bool repeat = std::ranges::any_of(
        lines, [&](const HistoryLine& l) { return prefix_chars(l.text, kRepeatChars) == head; });
    if (repeat) continue;
    lines.push_back({s.candidate->time, std::move(text), std::nullopt, s.candidate->source});
  }
  return lines;
}

}  // namespace orv::history_recall
