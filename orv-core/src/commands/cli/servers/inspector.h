// The `inspect` verb: the visual MCP inspector for a registered server
// (mode "ui"), or the basic command-line probe of it printed a line per
// method (mode "cli"). The launcher itself is inspector_launch/.
#pragma once

#include <string_view>

#include "inspector_launch/visual.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

// Fails with "Server not found: {name}" before any file is written, and
// with "Unknown inspector mode: {mode}" (compared case-sensitively) after
// the configuration was built and removed again.
Status inspect(db::Database& db, std::string_view name, std::string_view mode,
               const inspector_launch::InspectorHome& home);

}  // namespace orv::cli::servers
