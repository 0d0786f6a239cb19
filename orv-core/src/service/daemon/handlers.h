// The handlers' shared support: the person's profile refresh after a pin,
// unpin or move. The handler commands themselves are rows of the
// dispatcher's table (dispatcher.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "daemon/daemon_state.h"
#include "util/error.h"

namespace orv::daemon {

// --- The profile refresh after a pin -------------------------------------
// After a pin, unpin or move, the person's profile is reflected again, at
// most once a minute, on a detached thread, so the handler that asked has
// answered long before.

// The reflection itself: runs on the memory.db writer and gives the number
// of facts it produced.
using ProfileReflection =
    std::function<Result<std::size_t>(const std::shared_ptr<db::Database>& writer)>;

// At most one claim per 60 seconds of wall-clock time (whole seconds since
// the epoch); the first claim always succeeds. Two claims that race past
// the test may both succeed, which is harmless.
class RefreshGate {
 public:
  bool claim(std::int64_t now_secs);

 private:
  std::atomic<std::int64_t> last_{0};
};
// The process's gate (its time is lost at exit).
RefreshGate& profile_refresh_gate();

// False only when ORV_REFLECTION_ENABLED is exactly "0", "no", "off" or
// "false" (lower case).
bool profile_refresh_enabled();

// When enabled and the gate allows, starts `reflect` on the state's writer
// on a detached thread and returns true at once; with DEBUG set the thread
// writes "[reflection] regenerated after a pin: {} fact(s)" or
// "[reflection] post-pin regen skipped: {}". A thread that cannot be
// started is given up silently.
bool refresh_profile_after_pin(DaemonState& state, ProfileReflection reflect,
                               RefreshGate& gate = profile_refresh_gate());

}  // namespace orv::daemon
