// The cloud instance's state file, `<data_dir>/.orv-cloud/state.json`: what
// is due next and whether the instance is busy, for the host that wakes it.
// The planning arrives with the cloud subsystem; until then a call writes
// nothing and reports the text it was given.
#pragma once

#include <optional>
#include <string>

#include "cloud/cloud.h"
#include "util/error.h"

namespace orv::cloud::state {

// The outcome of one planning: whether the file was written (or needed no
// write), and the state text now on disk, which the next call is given.
struct WakePlan {
  Status written;
  std::optional<std::string> text;
};

// Works out the state and writes it, skipping the write when it equals
// `last`.
WakePlan plan_wake(const CloudPaths& paths, std::optional<std::string> last);

}  // namespace orv::cloud::state
