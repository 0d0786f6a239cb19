// The commitments lane's clock: the one place the lane reads the present
// instant (a run's now, arming's present moment). Tests pin it to a fixed
// instant so that working hours, weekdays and day caps can be tried at
// chosen local times. Thread-safe.
#pragma once

#include "user_time/zone.h"

namespace orv::commitments {

// The present instant (UTC): the system clock, or the pinned instant while
// a ScopedClock is alive.
user_time::UtcDateTime clock_now();

// Pins clock_now() to an instant for its lifetime (restoring what was there
// before when it ends). Meant for tests; one at a time per process.
class ScopedClock {
 public:
  explicit ScopedClock(user_time::UtcDateTime at);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  // Moves the pinned instant.
  void set(user_time::UtcDateTime at);

 private:
  long long previous_;
};

}  // namespace orv::commitments
