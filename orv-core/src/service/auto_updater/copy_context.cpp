// Context of a failed program-file copy.
#include "auto_updater/copy_context.h"

#include <string>

#include "util/errctx.h"

namespace orv::auto_updater {

Result<std::uint64_t> copy_binary_context(Result<std::uint64_t> outcome, std::string_view name) {
  return errctx::with_context(std::move(outcome),
                              [&] { return "failed to copy binary " + std::string(name); });
}

}  // namespace orv::auto_updater
