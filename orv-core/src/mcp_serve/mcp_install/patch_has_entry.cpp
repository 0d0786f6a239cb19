// The dsh patch list check: does the YAML patch list insert our entry?
#include "mcp_install/clients.h"

#include <yaml-cpp/yaml.h>

#include "util/file.h"

namespace orv::mcp_install {

// Parses the list and answers true at the first insert item with our id; an unreadable file, bad
// YAML or another shape gives false, not an error.
bool patch_has_entry(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return false;
  try {
    const YAML::Node doc = YAML::Load(*text);
    if (!doc.IsSequence()) return false;
    for (const auto& operation : doc) {
      // Looking up a key in a scalar throws, and the catch below would then end the search before
      // a later match.
      if (!operation.IsMap()) continue;
      const YAML::Node items = operation["insert"];
      if (!items || !items.IsSequence()) continue;
      for (const auto& item : items) {
        if (!item.IsMap()) continue;
        const YAML::Node id = item["id"];
        if (id && id.IsScalar() && id.as<std::string>() == "memory-orv") return true;
      }
    }
  } catch (const YAML::Exception&) {
  }
  return false;
}

}  // namespace orv::mcp_install
