// How specific a keyword mapping's match on a prompt is: the confidence the
// intent probe ranks its keyword matches by. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "intent_signal/intent_signal.h"

namespace orv::intent_signal {

// One row of the probe's keyword-mapping query.
struct MappingRow {
  std::string keyword;
  std::string server_name;
  std::string tool_name;  // empty when the mapping names no tool
  std::int32_t priority = 1;
};

// Single words too general to pick a tool on their own (exact, lower case).
extern const std::vector<std::string_view> GENERIC_KEYWORDS;

// The number of runs of non-white-space characters in UTF-8 `text` (Unicode
// White_Space; bytes that are not UTF-8 count as word characters).
std::uint64_t unicode_word_count(std::string_view text);

// One IntentMatch per row, in row order. The score grows with the keyword's
// word count (a lone generic word scores lowest), gains a bonus when the
// keyword covers most of a prompt of at most 10 words, and is 100 when the
// keyword is the whole `prompt_text`; capped at 100.
std::vector<IntentMatch> keyword_specificity(const std::vector<MappingRow>& rows,
                                             std::uint64_t prompt_words,
                                             std::string_view prompt_text);

}  // namespace orv::intent_signal
