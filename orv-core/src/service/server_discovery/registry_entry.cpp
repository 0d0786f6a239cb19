// Text forms of the install methods.
#include "server_discovery/registry_entry.h"

#include <fmt/format.h>

namespace orv::server_discovery {

// Turns the held variant into one line of text through a visitor with one overload per variant.
// There is no catch-all overload, so a new variant without its own text does not compile.
std::string InstallMethod::text() const {
  struct Visitor {
    std::string operator()(const Git& g) const {
      // Tests presence only: a branch set to an empty string still prints "(branch: )".
      if (g.branch) return fmt::format("Git: {} (branch: {})", g.url, *g.branch);
      return fmt::format("Git: {}", g.url);
    }
    std::string operator()(const Npm& n) const { return fmt::format("NPM: {}", n.package); }
    std::string operator()(const Binary& b) const {
      return fmt::format("Binary: {} ({})", b.location, b.name);
    }
    std::string operator()(const Remote& r) const {
      return fmt::format("Remote: {} ({})", r.url, r.transport);
    }
    std::string operator()(const Manual& m) const {
      return fmt::format("Manual: {}", m.instructions);
    }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace orv::server_discovery
