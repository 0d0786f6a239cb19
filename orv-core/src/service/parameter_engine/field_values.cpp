// Field values found in a sentence; see field_values.h.
#include "parameter_engine/field_values.h"

#include <re2/re2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "parameter_engine/rule_text.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

// The fixed expressions always compile; one that does not is a defect of
// this file, so the process stops at the first use.
const RE2& static_regex(const char* name, const char* pattern, std::shared_ptr<const RE2>& slot,
                        std::once_flag& once) {
  // Threads that arrive during the first call wait until the slot is filled. After that it is only
  // read, so the returned reference stays valid.
  std::call_once(once, [&] {
    slot = compile_regex(pattern);
    if (slot == nullptr) {
      std::fprintf(stderr, "static regex %s must compile\n", name);
      std::abort();
    }
  });
  return *slot;
}

// Every expansion owns its slot and its flag, so each expression is compiled at its own first use.
// A shared flag would leave the later slots null.
#define ORV_STATIC_REGEX(fn, name, pattern)         \
  const RE2& fn() {                                 \
    static std::shared_ptr<const RE2> slot;         \
    static std::once_flag once;                     \
    return static_regex(name, pattern, slot, once); \
  }

ORV_STATIC_REGEX(re_url, "RE_URL", R"(https?://[^\s]+)")
ORV_STATIC_REGEX(re_from_url, "RE_FROM_URL", R"((?i)from\s+(https?://[^\s]+))")
ORV_STATIC_REGEX(re_quoted_string, "RE_QUOTED_STRING", R"re("([^"]+)")re")
ORV_STATIC_REGEX(re_identifier, "RE_IDENTIFIER", R"(\b([A-Z][A-Za-z0-9-]+[A-Za-z0-9])\b)")

#undef ORV_STATIC_REGEX

std::optional<std::string> first_match(const RE2& re, std::string_view text, int group) {
  // Room for the whole match and one group, so `group` may only be 0 or 1.
  std::array<re2::StringPiece, 2> m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                m.data(), group + 1)) {
    return std::nullopt;
  }
  const auto& g = m[static_cast<std::size_t>(group)];
  // A null pointer marks a group that took no part in the match, which is different from one that
  // matched empty text.
  if (g.data() == nullptr) return std::nullopt;
  return std::string(g.data(), g.size());
}

bool acceptable(std::string_view word) {
  return !word.empty() && word.find("::") == std::string_view::npos &&
         word.find('.') == std::string_view::npos;
}

// The word after `word` (matched without regard to case). The word enters
// the expression quoted, so a field name full of pattern characters is read
// as the literal text it is.
std::optional<std::string> word_after(std::string_view word, std::string_view query) {
  // The leading `\b` keeps `install` from matching inside `reinstall`, and at least one white
  // space must follow the word.
  const std::string pattern =
      R"((?i)\b)" + RE2::QuoteMeta(re2::StringPiece(word.data(), word.size())) + R"(\s+([^\s]+))";
  const auto re = compile_regex(pattern);
  if (re == nullptr) return std::nullopt;
  auto captured = first_match(*re, query, 1);
  if (!captured) return std::nullopt;
  const std::string_view trimmed = util::trim(*captured);
  // A rejected word ends this lookup, and later occurrences of `word` are not tried: `read path
  // notes.txt` gives nothing for `path`.
  if (!acceptable(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> extract_field_value(std::string_view field_name,
                                               std::string_view query) {
  if (auto value = word_after(field_name, query)) return value;
  const std::string lower_name = util::to_lower(field_name);
  if (lower_name.find("url") != std::string::npos ||
      lower_name.find("source") != std::string::npos) {
    if (auto url = first_match(re_url(), query, 0)) return url;
    if (auto url = first_match(re_from_url(), query, 1)) return url;
  }
  // Quoted text is returned as it stands, with its outer spaces and dots.
  if (auto quoted = first_match(re_quoted_string(), query, 1)) return quoted;
  // The order of this list decides, not the order in the sentence. In `install lodash.js for
  // Frontend` the word after `install` is rejected for its dot, and `for` then supplies
  // `Frontend`.
  for (const std::string_view verb : {"install", "create", "add", "use", "with", "for"}) {
    if (auto value = word_after(verb, query)) return value;
  }
  // Short capitalised words are mostly sentence openings: `Abcd` is too short, `Alpha` passes with
  // five letters, and `These` and `Those` are excluded by name.
  if (auto id = first_match(re_identifier(), query, 1)) {
    const bool long_enough =
        id->size() >= 6 || (id->size() == 5 && *id != "These" && *id != "Those");
    if (long_enough && acceptable(*id)) return id;
  }
  return std::nullopt;
}

}  // namespace orv::parameter_engine
