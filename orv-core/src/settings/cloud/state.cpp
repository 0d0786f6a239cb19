// The cloud state file (plans nothing yet).
#include "cloud/state.h"

#include <utility>

namespace orv::cloud::state {

WakePlan plan_wake(const CloudPaths& /*paths*/, std::optional<std::string> last) {
  // The work arrives with the cloud subsystem.
  return WakePlan{{}, std::move(last)};
}

}  // namespace orv::cloud::state
