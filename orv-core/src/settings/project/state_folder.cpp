// Creating the project's state folder; see state_folder.h.
#include "project/state_folder.h"

#include "channel/root_rule.h"
#include "util/private_dir.h"

namespace orv::project {

namespace fs = std::filesystem;

std::error_code create_state_folder(const fs::path& root) {
  const fs::path folder = root / ".orv";
  std::error_code ec;
  const bool existed = fs::symlink_status(folder, ec).type() != fs::file_type::not_found;
  if (std::error_code made = util::create_private_dir(folder)) return made;
  // Of two processes that both found it missing, the ignore file's own
  // exclusive create lets one write it.
  if (!existed) channel::write_state_folder_ignore(folder);
  return {};
}

}  // namespace orv::project
