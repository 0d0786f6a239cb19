// A task clock for the periodic tasks' tests: time moves only when the task
// sleeps (to the moment it sleeps until), and the task is ended at a sleep
// once its sleeps are used up or `done` holds.
#pragma once

#include <chrono>
#include <functional>
#include <limits>

#include "daemon/task_frame.h"

namespace orv::testing {

struct FakeTaskClock {
  std::chrono::steady_clock::time_point now{};
  int sleeps_left = std::numeric_limits<int>::max();
  std::function<bool()> done{};

  daemon::TaskClock clock() {
    return daemon::TaskClock{
        .now = [this] { return now; },
        .sleep_until =
            [this](std::chrono::steady_clock::time_point when) {
              if ((done && done()) || sleeps_left-- <= 0) return false;
              if (when > now) now = when;
              return true;
            },
    };
  }
  // Whole seconds and milliseconds since the clock's start.
  long at() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  }
  long ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  }
};

}  // namespace orv::testing
