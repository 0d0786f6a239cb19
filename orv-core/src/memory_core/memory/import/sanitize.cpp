// Cleaning outside text before it is written into the memory folder.
#include "memory/import/sanitize.h"

#include <array>

#include "channel/utf8.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {

// Tested in this order; the first one found flags the line.
constexpr std::array<std::string_view, 13> kInjectionPhrases = {
    "ignore previous", "ignore all previous", "ignore the above", "disregard previous",
    "disregard all",   "system prompt",       "you are now",      "new instructions",
    "override your",   "forget everything",   "act as",           "jailbreak",
    "developer mode",
};

// Compared byte for byte, so "Scope:work" does not count as meta while "scope:work" does.
constexpr std::array<std::string_view, 6> kMetaKeys = {"at",    "ref",     "page",
                                                       "scope", "project", "principal"};

// Limits only the copy kept in the report; the line itself goes to the output whole.
constexpr std::size_t kFlaggedChars = 120;

// The text with every HTML comment removed; an unclosed one takes the rest.
std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    // `text` is cut down after each comment, so every round searches only what is left. For
    // "<!--x-->a<!--y-->b" the first round finds the close at 5 and drops 8 bytes, the second
    // appends "a", and the third appends "b".
    const auto open = text.find("<!--");
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    // Searching from the "<!--" itself lets "<!-->" close at once.
    const auto close = text.find("-->", open);
    if (close == std::string_view::npos) return out;
    text.remove_prefix(close + 3);
  }
}

// Every non-overlapping `from` in `line` replaced by `to`, left to right.
void replace_all(std::string& line, std::string_view from, std::string_view to) {
  std::size_t at = line.find(from);
  // A line without a match is left as it is, with no new buffer.
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(line.size() + to.size());
  std::size_t done = 0;
  while (at != std::string::npos) {
    out.append(line, done, at - done);
    out.append(to);
    done = at + from.size();
    // The search goes on in the old line behind the match, so inserted text is never scanned again
    // and a `to` that holds `from` could not loop.
    at = line.find(from, done);
  }
  out.append(line, done);
  line = std::move(out);
}

// The phrases are matched as plain substrings of the lower-cased line, so they must be stored in
// lower case. They also match inside longer words: "impact assessment" holds "act as".
bool reads_like_injection(std::string_view line) {
  const std::string lower = util::to_lower(line);
  for (const auto phrase : kInjectionPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool is_meta_part(std::string_view piece) {
  const auto colon = piece.find(':');
  // A key with nothing behind its colon is no meta: in "scope:" the colon is at 5 and the size is
  // 6.
  if (colon == std::string_view::npos || colon + 1 == piece.size()) return false;
  // The key ends at the first colon, so "note:scope:work" has the key "note" and does not match.
  const auto key = piece.substr(0, colon);
  for (const auto meta : kMetaKeys) {
    if (key == meta) return true;
  }
  return false;
}

}  // namespace

std::string strip_invisible(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Fewer than three bytes left cannot hold one of the removed characters, so they are copied
    // without reading past the end.
    if (i + 2 < line.size()) {
      // The casts matter where plain char is signed: a byte such as 0xE2 would otherwise be
      // negative and equal none of the constants.
      const auto b0 = static_cast<unsigned char>(line[i]);
      const auto b1 = static_cast<unsigned char>(line[i + 1]);
      const auto b2 = static_cast<unsigned char>(line[i + 2]);
      const bool invisible =
          (b0 == 0xE2 && b1 == 0x80 &&
           ((b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) ||
          (b0 == 0xE2 && b1 == 0x81 && (b2 == 0xA0 || (b2 >= 0xA6 && b2 <= 0xA9))) ||
          (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF);
      if (invisible) {
        // Together with the loop's own step this passes over all three bytes.
        i += 2;
        continue;
      }
    }
    out.push_back(line[i]);
  }
  return out;
}

SanitizedText sanitize(std::string_view text) {
  SanitizedText result;
  // Comments go before the split because one may span several lines. `rest` and `raw` are views
  // into this string, so it must stay alive and unchanged through the loop.
  const std::string clean = without_comments(text);
  result.text.reserve(clean.size() + 1);
  std::string_view rest = clean;
  std::size_t number = 0;
  // Ends once nothing is left, so a final "\n" does not produce an extra empty line.
  while (!rest.empty()) {
    // Only a "\r" right before the "\n" belongs to the line end.
    const auto nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    if (nl == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(nl + 1);
      if (raw.ends_with('\r')) raw.remove_suffix(1);
    }
    ++number;
    // Stripping comes first, so a zero width space inside "javascript:" or "jailbreak" cannot hide
    // the word from the steps below.
    std::string line = strip_invisible(raw);
    replace_all(line, "javascript:", "about:blank#neutralized-");
    replace_all(line, "data:text/html", "about:blank#neutralized-data-");
    if (reads_like_injection(line)) {
      result.flagged.push_back({number, channel::first_scalars(line, kFlaggedChars)});
    }
    result.text.append(line);
    result.text.push_back('\n');
  }
  return result;
}

std::string defuse_meta_separators(std::string_view text) {
  constexpr std::string_view kSeparator = " | ";
  const auto first = text.find(kSeparator);
  if (first == std::string_view::npos) return std::string(text);
  bool has_meta = false;
  // Looks at single words because meta may follow other text in the first piece, as in "note
  // principal:circle:x | fact".
  for (const std::string_view word : util::white_space_words(text.substr(0, first)))
    has_meta = has_meta || is_meta_part(word);
  std::string_view rest = text;
  while (!has_meta) {
    const auto at = rest.find(kSeparator);
    // Tested before the break below, so the last piece, where `at` is npos, is checked too.
    has_meta = is_meta_part(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + kSeparator.size());
  }
  if (!has_meta) return std::string(text);
  std::string out(text);
  // One meta piece is enough to change the other separators as well: "a | b | project:x | c"
  // becomes "a / b / project:x / c".
  replace_all(out, kSeparator, " / ");
  return out;
}

}  // namespace orv::memory::import
