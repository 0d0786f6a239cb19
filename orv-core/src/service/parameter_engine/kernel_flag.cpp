// The in-process run's flag.
#include "parameter_engine/kernel_flag.h"

#include <atomic>

#include "util/env.h"

namespace orv::parameter_engine {
namespace {

std::atomic<bool>& flag() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace

void set_kernel_run(bool on) { flag().store(on, std::memory_order_relaxed); }

bool kernel_run() {
  // Either source alone is enough: set_kernel_run(false) clears only the flag, and the result
  // stays true while the variable is set.
  return flag().load(std::memory_order_relaxed) || env::get("KVARA_KERNEL").has_value();
}

}  // namespace orv::parameter_engine
