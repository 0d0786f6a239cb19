// The wording of this module's context messages.
#include "memory/error_text.h"

#include "util/text.h"

namespace orv::memory {

std::string scan_root_missing(const std::filesystem::path& path) {
  return "scan root does not exist: " + util::path_text(path);
}

}  // namespace orv::memory
