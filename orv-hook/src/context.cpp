#include "commands.h"

namespace orv::hook {

std::expected<std::string, std::string> session_context() {
  return std::unexpected(std::string("context is not available in this build"));
}

std::expected<std::string, std::string> cmd_context() { return session_context(); }

}  // namespace orv::hook
