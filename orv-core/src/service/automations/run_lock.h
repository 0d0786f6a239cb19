// The lock that keeps two runs of one automation apart, across processes
// (the worker's tick and the daemon's run by hand): an advisory lock on
// `<root>/.orv/automations/<id>.lock`, in a folder only its owner may
// enter. The kernel drops it when its holder ends. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "util/advisory_lock.h"
#include "util/error.h"

namespace orv::automations {

std::filesystem::path run_lock_path(const std::filesystem::path& root, std::int64_t id);

// Takes the automation's run lock, waiting at most `wait` (zero: one try;
// util::kWaitForever: until it is free). Held by another run for the whole
// wait fails with code EWOULDBLOCK.
Result<util::AdvisoryLock> take_run_lock(const std::filesystem::path& root, std::int64_t id,
                                         std::chrono::milliseconds wait);

}  // namespace orv::automations
