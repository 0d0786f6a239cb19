// The board's folders under a project's .orv: created owner-only (0700).
#pragma once

#include <filesystem>
#include <system_error>

namespace orv::board::spawn {

// Creates `dir` and each missing folder between `root` and it with mode 0700
// (folders that exist are left as they are; `root` itself must exist when
// `dir` is below it, else every missing ancestor is made 0700). Returns the
// error of the failed step, or nothing.
std::error_code create_private_dirs(const std::filesystem::path& root, const std::filesystem::path& dir);

}  // namespace orv::board::spawn
