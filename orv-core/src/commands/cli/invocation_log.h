// The run sequence's line in `.orv/system.log`: which executable ran with
// which arguments (secrets already masked), in the log's own line form.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "util/error.h"

namespace orv::cli {

// Appends the invocation line of this process. `args` are the arguments after
// the program name, already masked where the command declares secrets; the
// secret members of an argument that is JSON text are masked here
// (mask_json_secrets). Only a failure to open the log is returned; a failed
// write is dropped.
Status append_invocation_log(const std::filesystem::path& root, std::span<const std::string> args);

}  // namespace orv::cli
