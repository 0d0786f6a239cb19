// The pass lock: the shared advisory lock, with the holder's pid as its note.
#include "memory/reembed_lock.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "util/file.h"
#include "util/private_dir.h"

namespace orv::memory::reembed {

// Makes sure the folder exists, tries the file lock once, and turns a failure into either a system
// error or a message naming the holder's pid.
Result<PassLock> take_pass_lock(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder / ".orv";
  // A failure shows as the open's below.
  (void)util::create_private_dir(dir);
  const std::filesystem::path path = dir / kPassLockName;
  auto lock = util::lock_exclusively(path, std::chrono::milliseconds(0));
  if (!lock) {
    const int err = lock.error().code();
    // Only this code means that someone else holds the lock.
    if (err != EWOULDBLOCK) {
      const bool opened = lock.error().message().starts_with("lock ");
      return fail(Error(std::strerror(err))
                      .context(fmt::format("{} {}", opened ? "lock" : "open", path.string())));
    }
    auto note = util::read_file(path);
    // At most 32 bytes are kept, then trailing newlines and NULs go: "4711\n" gives 4711, an empty
    // file "unknown".
    std::string holder = note ? std::string(note->substr(0, 32)) : std::string();
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
    return fail(fmt::format(
        "another mem reembed pass is running on this memory.db (pid {}); try again when it "
        "has finished",
        holder.empty() ? "unknown" : holder));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, so a shorter pid leaves no old digits behind. A failed note does not fail the
  // lock.
  if (::ftruncate(lock->fd(), 0) == 0) (void)!::pwrite(lock->fd(), pid.data(), pid.size(), 0);
  return PassLock(std::move(*lock));
}

}  // namespace orv::memory::reembed
