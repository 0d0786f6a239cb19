// The error of the replay command when the arm it was asked for has no file.
// Pure; thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::replay {

// "no arm named `<arm>` — add <root>/.orv/replay-arms/<arm>.md": names the
// file the person can write to define the arm.
Error missing_arm_error(const std::filesystem::path& project_root, std::string_view arm);

}  // namespace orv::replay
