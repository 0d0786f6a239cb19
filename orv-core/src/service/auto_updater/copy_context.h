// The message on a failed copy of one program file into the pre-update
// snapshot. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace orv::auto_updater {

// The byte count of a copy unchanged; a failure wrapped in "failed to copy
// binary {name}" (the name as passed) with the system's error as its cause.
// The message is built only on failure.
Result<std::uint64_t> copy_binary_context(Result<std::uint64_t> outcome, std::string_view name);

}  // namespace orv::auto_updater
