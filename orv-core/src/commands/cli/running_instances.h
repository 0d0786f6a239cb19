// How many orv-core processes of this user pile up, and which command lines
// ("lanes") dominate them: the input of the running-process guard.
//
// A pile is what short-lived commands leave when they run at once. The
// long-lived processes (the daemon, the worker, MCP servers started by the
// assistants, the board, the monitors) stand beside it, and other users'
// processes are none of this user's business, so neither is counted.
//
// Reads /proc; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::cli {

// One process as the guard reads it from the process table.
struct ProcessEntry {
  std::uint32_t uid = 0;  // the owner (effective user)
  std::vector<std::string> argv;
};

// The live processes of the table named `name` (zombies and dying ones left
// out), with their owners and argument vectors; with `owner`, only those of
// that user (the others' files are never opened).
std::vector<ProcessEntry> read_processes(std::string_view name,
                                         std::optional<std::uint32_t> owner = std::nullopt);

// True for the argument vector of an orv-core process that is not part of a
// pile: a command the guard never refuses (`daemon`, `worker`, `summaries`,
// `runtime-status`, `update`, `mcp-server`, `board`, `lenses`) or a monitor
// that runs until stopped (`start-monitoring`, `self-improve-dashboard`,
// `health-dashboard --refresh N` with N > 0). Words that do not parse as a
// command are an ordinary process.
bool is_long_lived(const std::vector<std::string>& argv);

// Of `entries`, the number of those owned by `uid` that are not long-lived,
// and the lane summary of the same processes.
std::uint32_t pile_count(const std::vector<ProcessEntry>& entries, std::uint32_t uid);
std::string pile_summary(const std::vector<ProcessEntry>& entries, std::uint32_t uid);

// The pile of this user's "orv-core" processes, this one included when it
// has that name and is an ordinary command.
std::uint32_t count_running_instances();

// The lane summary of that pile, e.g.
// "`mem flush` x4, `call srv tool` x2, `list`"; empty when none can be
// listed. (It returns the text; the caller writes it.)
std::string print_running_instances();

// The lane of one process from its argument vector: the program path
// (argv[0]) is skipped, the remaining arguments are split at white space,
// words beginning with "-" are left out, and the first three of the others
// are joined with one space. Empty when no word remains.
std::string lane_of(const std::vector<std::string>& argv);

// The summary of a list of lanes (one entry per process; empty entries are
// ignored): the three most frequent lanes, highest count first and equal
// counts in ascending byte order, each as "`lane`" or "`lane` xN" when N > 1,
// joined with ", ".
std::string summarize_lanes(const std::vector<std::string>& lanes);

}  // namespace orv::cli
