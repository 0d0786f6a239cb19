// Choosing and shortening the candidate rows of the history sources. Pure
// and thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history_recall/history_line.h"

namespace orv::history_recall {

struct Candidate {
  std::string text;
  std::string time;  // the row's stored time text
  std::string source;
};

// White-space runs made one space (none at either end), cut to 220
// characters with "…" appended when it was longer.
std::string snippet(std::string_view text);

// Candidates holding at least min(2, keywords) of `keywords` in their
// lower-cased text, most keywords first, then the greatest time text (ties
// keep their order); each text through snippet(); empty snippets and those
// whose first 120 characters repeat a line already taken are skipped; at
// most `limit`.
std::vector<HistoryLine> rank_lines(std::span<const Candidate> candidates,
                                    std::span<const std::string> keywords, std::size_t limit);

}  // namespace orv::history_recall
