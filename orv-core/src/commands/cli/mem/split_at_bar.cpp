// Splitting at the first " | ".
#include "cli/mem/split_at_bar.h"

namespace orv::cli::mem {

std::optional<std::pair<std::string_view, std::string_view>> split_at_bar(std::string_view text) {
  constexpr std::string_view kBar = " | ";
  const auto at = text.find(kBar);
  if (at == std::string_view::npos) return std::nullopt;
  // In "a | b | c" the bar is found at 1, giving "a" and, from 1 + 3 = 4, "b | c".
  return std::pair{text.substr(0, at), text.substr(at + kBar.size())};
}

}  // namespace orv::cli::mem
