// How many orv-core processes run on this machine, and which command lines
// ("lanes") dominate them: the input of the running-process guard and of the
// scheduler's process cap.
//
// Reads /proc; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::cli {

// The number of live processes named "orv-core" (this one included when it
// has that name). Zombies and exiting processes are not counted.
std::uint32_t count_running_instances();

// The lane summary of the live "orv-core" processes, e.g.
// "`mem flush` x4, `daemon start` x2, `worker start`"; empty when none can
// be listed. (It returns the text; the caller writes it.)
std::string print_running_instances();

// The same two readings for processes of any name (the kernel's process
// name, matched exactly).
std::uint32_t count_processes_named(std::string_view name);
std::string lane_summary_of_processes_named(std::string_view name);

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
