// Lock files of the tick and the sweep that clears crashed holders' files.
#include "scheduler/lock_files.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "process/proc_stat.h"
#include "util/atomic_write.h"
#include "util/text.h"

namespace orv::scheduler {

namespace fs = std::filesystem;

LockFileGuard& LockFileGuard::operator=(LockFileGuard&& other) noexcept {
  // Without this check, assigning a guard to itself would delete the lock file it holds.
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    // A moved-from path has no promised value; clearing it keeps the other guard from deleting the
    // file on release.
    other.path_.clear();
  }
  return *this;
}

void LockFileGuard::release() {
  // An empty path means that nothing is held, so a second release does nothing.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
  path_.clear();
}

LockTake take_lock(const fs::path& path, LockFileGuard& guard, Error* error) {
  // The file holds this process's pid, which lock_content_is_live later reads back to judge the
  // holder.
  auto created = util::create_file_atomically(path, std::to_string(::getpid()));
  if (!created) {
    if (error) *error = created.error();
    return LockTake::failed;
  }
  if (!*created) return LockTake::held_elsewhere;
  // If the guard held another lock, this assignment releases it.
  guard = LockFileGuard(path);
  return LockTake::taken;
}

fs::path task_lock_path(const fs::path& product, std::int64_t id) {
  return product / ("task-" + std::to_string(id) + ".lock");
}

bool lock_content_is_live(std::string_view content) {
  const auto pid = util::parse_u64(util::trim(content));
  // Pids are positive signed 32-bit numbers, so 0 and anything above 0x7fffffff cannot name a
  // holder.
  if (!pid || *pid == 0 || *pid > 0x7fffffff) return false;
  const auto id = static_cast<std::uint32_t>(*pid);
  if (id == static_cast<std::uint32_t>(::getpid())) return true;
  if (!process::process_running(id)) return false;
  // A running pid is not enough, since the system reuses pids: the process must also be recognised
  // as this program, by its executable or by name.
  if (process::runs_own_executable(id)) return true;
  if (auto comm = process::read_comm(id); comm && *comm == "orv-core") return true;
  if (auto exe = process::executable_of(id); exe && exe->filename() == "orv-core") return true;
  return false;
}

namespace {

bool is_lock_name(std::string_view name) {
  if (name == "scheduler.lock") return true;
  return name.size() >= 5 && name.starts_with("task-") && name.ends_with(".lock");
}

}  // namespace

std::size_t sweep_lock_files(const fs::path& product) {
  std::error_code ec;
  fs::directory_iterator it(product, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!is_lock_name(path.filename().string())) continue;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    if (lock_content_is_live(content.str())) continue;
    // A separate error code, so that one file that cannot be removed does not end the loop through
    // ec.
    std::error_code gone;
    if (fs::remove(path, gone)) ++removed;
  }
  return removed;
}

}  // namespace orv::scheduler
