// The per-automation run lock.
#include "automations/run_lock.h"

#include <fmt/format.h>

#include "util/private_dir.h"
#include "util/text.h"

namespace orv::automations {

// Gives each automation its own lock file under the project root and takes an exclusive lock on
// it, so callers meet on the same lock only when they pass the same root and id.
std::filesystem::path run_lock_path(const std::filesystem::path& root, std::int64_t id) {
  return root / ".orv" / "automations" / fmt::format("{}.lock", id);
}

Result<util::AdvisoryLock> take_run_lock(const std::filesystem::path& root, std::int64_t id,
                                         std::chrono::milliseconds wait) {
  const auto path = run_lock_path(root, id);
  // The folder must exist before the lock file in it can be opened; a failure here keeps the
  // system's error code.
  if (auto ec = util::create_private_dir(path.parent_path()))
    return fail(Error(fmt::format("create {}: {}", util::path_text(path.parent_path()), ec.message()),
                      ec.value()));
  return util::lock_exclusively(path, wait);
}

}  // namespace orv::automations
