// The project's state folder `.orv/`: made owner-only, and when this process
// is the one that makes it, given a `.gitignore` holding "*" so that the
// tokens, keys and logs it keeps stay out of the project's commits. A folder
// that already exists is left as it is. Safe when several processes make it
// at once; keeps no state.
#pragma once

#include <filesystem>
#include <system_error>

namespace orv::project {

// Creates `<root>/.orv` as util::create_private_dir does (its errors too),
// writing the ignore file only when the folder did not exist before.
std::error_code create_state_folder(const std::filesystem::path& root);

}  // namespace orv::project
