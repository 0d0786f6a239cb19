// The folders named with `connect --allowed-dirs` turned into the server's
// roots: "file://" and the canonical path, named by the folder as typed.
// A folder that no longer resolves is skipped with a warning on standard
// error and never fails the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/server_side.h"

namespace orv::cli::servers {

// One folder as a root: `uri` is "file://" followed by the folder's
// canonical path (links and relative steps resolved, text made valid, no
// other change), `name` the folder text unchanged. When canonicalising
// fails, writes "⚠️  Skipping directory '{folder}': {error}" and a line end
// to standard error and gives nothing.
std::optional<db::ServerRootRow> root_from_dir(std::string_view folder);

// root_from_dir of every folder in order, keeping the roots it gives; the
// same folder twice gives two roots.
std::vector<db::ServerRootRow> roots_from_dirs(const std::vector<std::string>& folders);

}  // namespace orv::cli::servers
