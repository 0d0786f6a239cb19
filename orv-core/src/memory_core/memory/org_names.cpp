// The organisation pattern, compiled once per process through Oniguruma,
// whose \b, \w and \s know Unicode letters and spaces.
#include "memory/org_names.h"

#include <cstdio>
#include <cstdlib>

#include "tokenizer/regex.h"
#include "util/text.h"

namespace orv::memory::entities {

namespace {

// A name runs from a capital through at most four more capitalised words to
// a suffix, and must be followed by white space, the end or a closing mark.
constexpr std::string_view kOrgPattern =
    "\\b([A-Z][\\w&.-]*(?:\\s+[A-Z][\\w&.-]*){0,4}\\s+"
    "(?:Inc|LLC|Corp|Ltd|Co|Marketing|Group|Partners|Ventures|Capital|Labs)\\.?)"
    "(?:\\s|$|[,)\\x{2014};:])";

// The pattern is fixed: failing to compile it is a programming error.
const tokenizer::Regex& org_regex() {
  static const tokenizer::Regex compiled = [] {
    auto r = tokenizer::Regex::compile(kOrgPattern);
    if (!r) {
      std::fprintf(stderr, "org regex: %s\n", r.error().message().c_str());
      std::abort();
    }
    return std::move(*r);
  }();
  return compiled;
}

}  // namespace

std::vector<std::string> org_names(std::string_view text) {
  std::vector<std::string> out;
  const tokenizer::Regex& re = org_regex();
  std::string repaired;
  if (!util::is_valid_utf8(text)) {
    repaired = util::to_valid_utf8(text);
    text = repaired;
  }
  std::size_t from = 0;
  while (from <= text.size()) {
    auto groups = re.search(text, from);
    if (!groups || groups->empty() || !(*groups)[0]) break;
    const auto [begin, end] = *(*groups)[0];
    if (groups->size() > 1 && (*groups)[1]) {
      const auto [gb, ge] = *(*groups)[1];
      std::string_view name = text.substr(gb, ge - gb);
      while (name.ends_with('.')) name.remove_suffix(1);
      name = util::trim(name);
      out.emplace_back(name);
    }
    from = end > begin ? end : end + 1;
  }
  return out;
}

}  // namespace orv::memory::entities
