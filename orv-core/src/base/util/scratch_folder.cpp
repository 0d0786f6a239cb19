/*
 * Ties a uniquely named temporary folder to an object's lifetime: make() creates it on disk and
 * the destructor deletes it.
 */
#include "util/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace orv::util {

Result<ScratchFolder> ScratchFolder::make(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable string.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(Error(std::strerror(errno)).context("make a private folder in " + base.string()));
  return ScratchFolder(std::filesystem::path(pattern));
}

ScratchFolder::~ScratchFolder() {
  // A moved-from object has an empty path and must delete nothing.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orv::util
