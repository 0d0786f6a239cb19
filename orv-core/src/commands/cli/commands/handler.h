// What a command value's header needs to declare the command's handler:
//
//   orv::Status handle(const Migrate& command, DispatchContext& context);
//
// declared beside the value (namespace `orv::cli::cmd`, where `Status` alone
// may name a command) and defined in its group's file under `cli/handlers/`.
// The dispatch finds the overload by the value's type; a command without one
// answers "not available".
#pragma once

#include "util/error.h"

namespace orv::cli {

struct DispatchContext;  // cli/dispatch.h

}  // namespace orv::cli
