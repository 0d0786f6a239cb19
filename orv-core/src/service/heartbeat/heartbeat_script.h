// Which entries of the heartbeat's scripts folder are scripts it may run:
// files whose extension is exactly "sh", "py" or "js".
#pragma once

#include <filesystem>
#include <optional>

#include "util/error.h"

namespace orv::heartbeat {

// The entry when it is kept; nothing for an entry that could not be read or
// whose extension is another (none, "SH", "bash", ...).
std::optional<std::filesystem::directory_entry> is_heartbeat_script(
    const Result<std::filesystem::directory_entry>& entry);

}  // namespace orv::heartbeat
