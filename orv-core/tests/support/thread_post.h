// A blocking pool for units that take their host's pool as a callback: each
// job on a detached thread of its own, so tests need no pool of their own.
#pragma once

#include <functional>
#include <thread>

#include "util/error.h"

namespace orv::testing {

inline Status thread_post(std::function<void()> job) {
  std::thread(std::move(job)).detach();
  return {};
}

}  // namespace orv::testing
