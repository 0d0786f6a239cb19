// Reading the Linux process table from /proc: the few fields of
// /proc/<pid>/stat that process counting and tree killing need, and a
// process's argument vector from /proc/<pid>/cmdline.
//
// Every reader tolerates processes that vanish while they are read: such a
// process is simply missing from the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::process {

struct ProcStat {
  std::uint32_t pid = 0;
  std::string comm;  // the kernel's process name, at most 15 bytes
  char state = '?';  // R, S, D, Z, T, t, X, x, I, ...
  std::uint32_t ppid = 0;
};

// Parses the text of a /proc/<pid>/stat file. The name sits between the first
// "(" and the last ")", since a name may itself hold parentheses or spaces.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The stat record of one process, or nothing when it cannot be read.
std::optional<ProcStat> read_proc_stat(std::uint32_t pid);

// Whether the process is listed and not a zombie waiting for its parent
// (its work is over either way).
bool process_running(std::uint32_t pid);

// The program file the process runs, as /proc/<pid>/exe names it, without
// the " (deleted)" the kernel adds once the file was replaced on disk;
// nothing when the link cannot be read (another user's process, a kernel
// thread, a process gone).
std::optional<std::filesystem::path> executable_of(std::uint32_t pid);

// Whether the process runs the very file this process runs (same device
// and inode).
bool runs_own_executable(std::uint32_t pid);

// The stat records of every process currently listed in /proc.
std::vector<ProcStat> list_processes();

// The ids of every process currently listed in /proc, read from the folder
// alone: for callers that look at a few files of some of them only.
std::vector<std::uint32_t> list_pids();

// The owner (effective user) of a process: the owner of its /proc folder.
// Nothing once the process has gone.
std::optional<std::uint32_t> owner_of(std::uint32_t pid);

// The kernel's process name from /proc/<pid>/comm (the `comm` of its stat
// record, at a fraction of the cost of that record), or nothing when it
// cannot be read.
std::optional<std::string> read_comm(std::uint32_t pid);

// The NUL-separated argument vector of a process; empty when the process has
// none (kernel threads, zombies) or cannot be read.
std::vector<std::string> read_cmdline(std::uint32_t pid);

// Splits cmdline file content at its NUL bytes (a trailing NUL ends the last
// argument rather than starting an empty one).
std::vector<std::string> split_cmdline(std::string_view raw);

}  // namespace orv::process
