// Reading another process's environment from /proc/<pid>/environ: the one
// reader of it, for the stack a process was started in and for the board's
// check that a pid is still a given task's worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::process {

// The NUL-separated environment block of a process; nothing when it cannot
// be read (gone, another user's, pid not positive). A zombie's block is empty.
std::optional<std::string> read_proc_environ(std::int64_t pid);

// The value of the first `name=` entry of a NUL-separated block, as it is
// (bytes); nothing when there is none.
std::optional<std::string> environ_value(std::string_view block, std::string_view name);

// environ_value over the block of `pid`.
std::optional<std::string> process_env_value(std::int64_t pid, std::string_view name);

}  // namespace orv::process
