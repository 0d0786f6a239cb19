// The process-wide list of child processes this process started and wants
// gone when it ends, and the routine that ends them with their descendants.
//
// Thread-safe: every operation takes the list's mutex only for the moment it
// adds, removes or copies ids, never while a process is signalled or waited.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::process {

// Appends `pid` to the child list. Duplicates are kept.
void register_child_pid(std::uint32_t pid);

// Removes every occurrence of `pid`, keeping the order of the other ids.
void unregister_child_pid(std::uint32_t pid);

// A copy of the child list, in registration order.
std::vector<std::uint32_t> child_pids();

// Kills the process tree of every id in the child list. Returns at once when
// the list is empty; otherwise waits 200 ms so children can end on their own,
// then, id by id, sends SIGKILL to the process and all its descendants (found
// through the parent ids in /proc). An id is only acted on while it still
// names a child of this process, so a recycled id never takes down an
// unrelated program. Errors are ignored; the list is left as it is.
void kill_process_tree();

// Sends SIGKILL to `root` and every descendant of it, stopping the whole tree
// first so that no member can start new processes while it is being killed.
// Errors are ignored. Used by kill_process_tree; exposed for callers that end
// one tree of their own.
void kill_tree_of(std::uint32_t root);

}  // namespace orv::process
