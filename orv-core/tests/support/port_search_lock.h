// A lock across the test binaries for the tests that search for a loopback
// callback port from 8080 up, or hold a port there. Binaries run side by
// side: two searches at once pick the same free port and then race for its
// bind, and a held 8080 moves every other search. Each such test holds this
// for its length. Tests only.
#pragma once

#include <filesystem>

#include "util/advisory_lock.h"

namespace orv::testing {

class PortSearchLock {
 public:
  PortSearchLock()
      : lock_(util::lock_exclusively(std::filesystem::temp_directory_path() / "orv-tests-port-search.lock",
                                     util::kWaitForever)) {}
  bool held() const { return lock_ && lock_->held(); }

 private:
  Result<util::AdvisoryLock> lock_;
};

}  // namespace orv::testing
