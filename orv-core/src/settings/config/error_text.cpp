// The wording of this module's context messages.
#include "config/error_text.h"

#include "util/text.h"

namespace orv::config {

std::string open_gateway_db_rw(const std::filesystem::path& path) {
  return "open gateway.db read-write at " + util::path_text(path);
}

}  // namespace orv::config
