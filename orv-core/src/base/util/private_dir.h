// Creating folders that hold what only their owner may read: credential
// keys, logs of the commands run.
#pragma once

#include <filesystem>
#include <system_error>

namespace orv::util {

// Creates the folder `dir` with mode 0700, owner only even under a
// permissive umask; missing parents are created as usual, with the mode the
// umask gives. A folder that already exists at `dir`, or a link to one, is
// left as it is, mode included: the person may have opened it on purpose.
// Returns the error of the failed step, or nothing; an entry at `dir` that
// is not a folder is "File exists". Safe when several processes create it
// at once.
std::error_code create_private_dir(const std::filesystem::path& dir);

}  // namespace orv::util
