// Oniguruma behind the Regex value: one compiled pattern shared by copies,
// a match region per search.
#include "tokenizer/regex.h"

#include <oniguruma.h>

#include <mutex>
#include <string>

#include "tokenizer/unicode.h"

namespace orv::tokenizer {

// Compiles patterns with Oniguruma and finds the matches of a pattern or a literal as byte spans
// that do not overlap, in text order. Compiling sets up the library first, then gives the Regex a
// shared pointer to the compiled pattern, which is freed when its last holder goes. Searching
// keeps its match region local to the call.
struct Regex::Compiled {
  OnigRegex regex = nullptr;
  ~Compiled() {
    if (regex != nullptr) onig_free(regex);
  }
};

namespace {

void initialise_once() {
  static std::once_flag once;
  // Threads that compile their first pattern at the same moment wait here until the one
  // initialisation is done.
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

const OnigUChar* bytes(std::string_view text) {
  return reinterpret_cast<const OnigUChar*>(text.data());
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  initialise_once();
  auto compiled = std::make_shared<Compiled>();
  OnigErrorInfo info{};
  const int rc = onig_new(&compiled->regex, bytes(pattern), bytes(pattern) + pattern.size(),
                          ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    // Cleared so that the destructor frees nothing for a pattern that did not compile.
    compiled->regex = nullptr;
    return fail("pattern " + std::string(pattern) + ": " +
                reinterpret_cast<const char*>(message));
  }
  return Regex(std::move(compiled));
}

std::vector<Span> Regex::find_all(std::string_view text) const {
  std::vector<Span> spans;
  OnigRegion* region = onig_region_new();
  const OnigUChar* begin = bytes(text);
  const OnigUChar* end = begin + text.size();
  std::size_t at = 0;
  while (at < text.size()) {
    // Each search is given the start of the whole text and only `begin + at` moves, so look-behind
    // and anchors still see what comes before, and the region's offsets count from the start of
    // the text.
    const int found =
        onig_search(compiled_->regex, begin, end, begin + at, end, region, ONIG_OPTION_NONE);
    // Negative means no match or a search error; both end the loop with the spans found so far.
    if (found < 0) break;
    const auto match_begin = static_cast<std::size_t>(region->beg[0]);
    const auto match_end = static_cast<std::size_t>(region->end[0]);
    if (match_end > match_begin) {
      spans.emplace_back(match_begin, match_end);
      at = match_end;
    } else {
      if (match_begin >= text.size()) break;
      // An empty match gives no span, and stepping over one whole character keeps the loop moving
      // without landing inside a UTF-8 sequence. With `x*` on "éx", the empty match at 0 moves on
      // to byte 2, where the span 2 to 3 is found.
      at = match_begin + unicode::sequence_length(static_cast<unsigned char>(text[match_begin]));
    }
    onig_region_clear(region);
  }
  onig_region_free(region, 1);
  return spans;
}

// Continues after each hit, so "aa" in "aaaa" gives 0 to 2 and 2 to 4, not 1 to 3. The needle must
// not be empty, since the search advances by its length.
std::vector<Span> find_all_literal(std::string_view text, std::string_view needle) {
  std::vector<Span> spans;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    spans.emplace_back(at, at + needle.size());
  return spans;
}

}  // namespace orv::tokenizer
