// The flock steps on a lock file that stays in place, shared by orv-core
// (util/advisory_lock, which adds messages and a move-only holder) and
// orv-hook: nothing but POSIX, errors as errno values.
//
// The kernel drops a lock when its holder ends in any way, so a killed
// holder never leaves one behind. A lock belongs to the open file: two opens
// of one file exclude each other even inside one process. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>

namespace orv::channel {

// Opens (creating with mode 0600) the lock file at `path` read-write and
// close-on-exec, never through a symbolic link: the descriptor, or -1 with
// errno set.
int open_lock_file(const std::filesystem::path& path);

// Takes the exclusive lock on `fd`: one try for a zero `wait`, tries every
// `step` until `wait` has passed, or a blocking wait when `wait` is
// std::chrono::milliseconds::max(). 0 once held, EWOULDBLOCK when another
// held it for the whole wait, else the errno of the refusal.
int lock_exclusive(int fd, std::chrono::milliseconds wait,
                   std::chrono::milliseconds step = std::chrono::milliseconds(2));

// Unlocks `fd` (the file stays: deleting it would let a waiter lock a fresh
// inode while another holder still has the old one).
void unlock(int fd);

// Whether another open file holds the lock at `path` now; a missing or
// unreadable file is not held, and the file is never created.
bool lock_held(const std::filesystem::path& path);

}  // namespace orv::channel
