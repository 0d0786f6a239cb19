// The answer of a command whose handler is not part of this build.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::cli {

// "<path> is not available in this build", e.g. "mem search is not
// available in this build"; printed by the entry as one "Error: " line.
inline Error not_available(std::string_view command_path) {
  return Error(std::string(command_path) + " is not available in this build");
}

}  // namespace orv::cli
