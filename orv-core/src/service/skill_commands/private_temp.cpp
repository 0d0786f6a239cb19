/*
 * Ties a mkdtemp folder to the life of one object: create() makes it, moves hand its path on, and
 * the destructor deletes the tree. An empty path means nothing is owned, which is how a moved-from
 * object leaves the folder to its new owner.
 */
#include "skill_commands/private_temp.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "util/text.h"

namespace orv::skill_commands {

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec || base.empty()) return "/tmp";
  return base;
}

Result<PrivateTempFolder> PrivateTempFolder::create(std::string_view prefix) {
  const std::filesystem::path base = temp_folder();
  // mkdtemp overwrites the six X in this buffer, so afterwards the string holds the real path.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    // Saved first, since the formatting below may change errno.
    const int err = errno;
    return fail(fmt::format("create a private folder in {}: {}", util::path_text(base), std::strerror(err)));
  }
  return PrivateTempFolder(std::filesystem::path(pattern));
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateTempFolder& PrivateTempFolder::operator=(PrivateTempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before its path is overwritten, or it would stay on disk.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateTempFolder::~PrivateTempFolder() { remove(); }

void PrivateTempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // removes links, never what they lead to
  path_.clear();
}

}  // namespace orv::skill_commands
