// The card file names; see card_files.h.
#include "memory/card_files.h"

#include <string_view>

#include "util/text.h"

namespace orv::memory::cards {

std::optional<std::string> toml_stem(const std::filesystem::directory_entry& entry) {
  constexpr std::string_view kSuffix = ".toml";
  std::string name = util::path_text(entry.path().filename());
  if (name.empty() || name.starts_with('.') || name.size() <= 4 ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  // Cuts at the first ".toml", not the last: "a.toml.toml" gives "a", and "my card.v2.toml" keeps
  // its inner dot. The check above guarantees that find succeeds.
  name.resize(name.find(kSuffix));
  return name;
}

}  // namespace orv::memory::cards
