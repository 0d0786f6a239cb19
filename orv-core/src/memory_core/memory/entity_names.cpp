// Deriving the name forms of entities.
#include "memory/entity_names.h"

#include <string_view>
#include <vector>

#include "util/text.h"

namespace orv::memory::entities {
namespace {

std::string_view cleaned(std::string_view name) {
  while (name.ends_with('.')) name.remove_suffix(1);
  return util::trim(name);
}

// Words split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    const bool space = util::trim(text.substr(i, len)).empty();
    if (space && word_start != std::string_view::npos) {
      out.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

}  // namespace

void add_name_forms(std::set<std::string>& forms, std::span<const std::string> names) {
  for (const std::string& name : names) {
    const std::string_view form = cleaned(name);
    if (!form.empty()) forms.emplace(form);
  }
}

void add_name_parts(std::set<std::string>& forms, std::span<const std::string> names) {
  for (const std::string& name : names) {
    const std::vector<std::string_view> parts = words(cleaned(name));
    if (parts.size() < 2) continue;
    forms.emplace(parts.front());
    forms.emplace(parts.back());
  }
}

}  // namespace orv::memory::entities
