// The error texts of the configuration files this module reads and writes.
// Each is a context message: the failure it wraps stays beneath it as the
// cause (see util/errctx.h). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::config {

// Opening gateway.db for writing.
std::string open_gateway_db_rw(const std::filesystem::path& path);

}  // namespace orv::config
