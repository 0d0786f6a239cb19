// Starting the install's own programs in the background: where the install
// folder is and which program files may be started from it. The start
// itself is channel/detached_launch.h, never waited for here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orv::hook {

// The folder of the running executable (/proc/self/exe), where orv-core
// and the services script of the install sit beside orv-hook. Never the
// working folder: a project folder is not trusted to supply programs.
std::expected<std::filesystem::path, std::string> install_folder();

// Why `program` must not be started, or nothing when it may: the file it
// names (links followed) is writable by its group or by everyone, or is
// owned by another user than this one or root. A file that cannot be
// looked at is left to the start itself to report.
std::optional<std::string> launch_refusal(const std::filesystem::path& program);

}  // namespace orv::hook
