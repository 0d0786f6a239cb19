// The tool-fiction guard; see tool_fiction.h.
#include "cli/mem/tool_fiction.h"

#include <vector>

#include "util/text.h"

namespace orv::cli::mem {

bool is_tool_fiction(std::string_view text) {
  constexpr std::string_view kCall = "call ";
  // Trimming comes first, so a lone "call " loses its blank and no longer matches the prefix.
  const std::string_view trimmed = util::trim(text);
  if (!trimmed.starts_with(kCall)) return false;
  const std::vector<std::string_view> words = util::white_space_words(trimmed.substr(kCall.size()));
  if (words.size() < 2) return false;
  const std::string_view server = words[0];
  const std::string_view tool = words[1];
  // Arguments are split at white space too: {"q": 1} gives two words, and the q in the first
  // already makes the text a fact.
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i].find_first_not_of("{}\"':,") != std::string_view::npos) return false;
  }
  return server.starts_with("orv-") ||
         (server.find('-') != std::string_view::npos && tool.find('_') != std::string_view::npos);
}

}  // namespace orv::cli::mem
