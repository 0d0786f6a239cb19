#include "commands.h"

namespace orv::hook {

// The services check arrives with the services start-up; until then it
// appends nothing.
void cmd_startup(const std::filesystem::path&, std::string&) {}

}  // namespace orv::hook
