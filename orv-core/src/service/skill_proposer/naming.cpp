// Naming rules of self-made skills; see naming.h.
#include "skill_proposer/naming.h"

namespace orv::skill_proposer {

std::string slugify(std::string_view text) {
  // Every byte that is not an ASCII letter or digit becomes "-": the bytes of
  // one non-ASCII character make a run of "-", which the split drops as one.
  std::string slug;
  std::string piece;
  int pieces = 0;
  const auto flush = [&] {
    if (piece.empty() || pieces == 4) {
      piece.clear();
      return;
    }
    if (!slug.empty()) slug += '-';
    slug += piece;
    piece.clear();
    ++pieces;
  };
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      piece += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      piece += c;
    } else {
      flush();
    }
  }
  flush();
  return slug;
}

std::string trigger_from_name(std::string_view name) {
  std::string_view rest = name;
  if (rest.size() > 4 && rest.starts_with("auto-")) rest.remove_prefix(5);
  if (const auto dash = rest.rfind('-'); dash != std::string_view::npos) rest = rest.substr(0, dash);
  std::string label(rest);
  for (char& c : label)
    if (c == '-') c = ' ';
  return label;
}

std::string skill_name_like_pattern(std::string_view name) {
  std::string pattern = "%\"skill_name\":%\"";
  for (const char c : name) {
    if (c == '"') pattern += '\\';
    pattern += c;
  }
  pattern += "\"%";
  return pattern;
}

}  // namespace orv::skill_proposer
