// Deriving the name forms of entities from their alias keys.
#include "memory/entity_names.h"

#include <string_view>
#include <vector>

#include "memory/entity_tables.h"
#include "util/text.h"

namespace orv::memory::entities {

void extend_with_alias_keys(std::set<std::string>& forms, std::span<const std::string> names) {
  for (const std::string& name : names) {
    std::string key = alias_key(name);
    if (!key.empty()) forms.insert(std::move(key));
  }
}

void extend_with_first_last_words(std::set<std::string>& forms,
                                  std::span<const std::string> names) {
  for (const std::string& name : names) {
    const std::string key = alias_key(name);
    // The parts are views into key, so key has to be a named local that outlives them; emplace
    // below copies each word into the set.
    const std::vector<std::string_view> parts = util::white_space_words(key);
    // A one-word key such as "plato" adds nothing here, and of a longer one the middle words are
    // dropped.
    if (parts.size() < 2) continue;
    forms.emplace(parts.front());
    forms.emplace(parts.back());
  }
}

}  // namespace orv::memory::entities
