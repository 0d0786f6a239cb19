// The one-pass-at-a-time guard of the bulk vector passes on a memory.db:
// the file "mem-reembed.lock" in the product folder `.orv/` beside it.
//
// The holder keeps an exclusive advisory lock (util/advisory_lock.h) on the
// file for as long as it lives and writes its process id into it. The kernel
// drops the lock when the holder's process ends in any way, SIGKILL
// included, so a file left behind by a dead holder is simply taken over;
// there is no age rule that a long pass could outlive.
//
// A PassLock is a move-only value; two handles in one process exclude each
// other too (each opens the file afresh).
#pragma once

#include <filesystem>

#include "util/advisory_lock.h"
#include "util/error.h"

namespace orv::memory::reembed {

inline constexpr const char* kPassLockName = "mem-reembed.lock";

class PassLock {
 public:
  PassLock() = default;

  bool held() const { return lock_.held(); }
  void release() { lock_.release(); }

 private:
  friend Result<PassLock> take_pass_lock(const std::filesystem::path& folder);
  explicit PassLock(util::AdvisoryLock lock) : lock_(std::move(lock)) {}
  util::AdvisoryLock lock_;
};

// Takes the lock in `folder`/.orv (creating the folder owner-only, 0700,
// when missing; the lock file is 0600). Fails at once, without waiting, with
// "another mem reembed pass is running on this memory.db (pid <n>); try
// again when it has finished" while a live holder has it, or with
// "open <path>" over the system's reason.
Result<PassLock> take_pass_lock(const std::filesystem::path& folder);

}  // namespace orv::memory::reembed
