#include "commands.h"

namespace orv::hook {

Status cmd_ensure() { return std::unexpected(std::string("ensure is not available in this build")); }

}  // namespace orv::hook
