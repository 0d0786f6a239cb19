// The tick's lock files in the product folder (`<root>/.orv`):
// `task-<id>.lock` while a tick handles that task and `scheduler.lock`
// while one autonomous task runs. Each is created whole and exclusively
// with the writer's process id in decimal, so a crashed writer's file can
// be told from a live one: the sweep at the start of every tick removes a
// lock whose process id is no running orv-core (nor this process), and an
// empty or unreadable one.
//
// Thread-safe: every step is one file-system call on its own path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::scheduler {

// Owns a lock file this tick created; releasing it (or destroying the
// guard) removes the file, ignoring a removal error.
class LockFileGuard {
 public:
  LockFileGuard() = default;
  explicit LockFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  LockFileGuard(LockFileGuard&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  LockFileGuard& operator=(LockFileGuard&& other) noexcept;
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;
  ~LockFileGuard() { release(); }

  bool held() const { return !path_.empty(); }
  void release();

 private:
  std::filesystem::path path_;
};

// How taking a lock went.
enum class LockTake { taken, held_elsewhere, failed };

// Creates `path` exclusively, holding this process's id. On `taken` the
// guard owns the file.
LockTake take_lock(const std::filesystem::path& path, LockFileGuard& guard, Error* error = nullptr);

std::filesystem::path task_lock_path(const std::filesystem::path& product, std::int64_t id);

// Whether a lock file's content names a live holder: this process, or a
// running process whose program is orv-core (by name or by being this very
// executable).
bool lock_content_is_live(std::string_view content);

// Removes, under `product`, every `task-*.lock` and `scheduler.lock` whose
// holder is not live. Read and removal errors are ignored; a missing folder
// is nothing to sweep. Returns how many files were removed.
std::size_t sweep_lock_files(const std::filesystem::path& product);

}  // namespace orv::scheduler
