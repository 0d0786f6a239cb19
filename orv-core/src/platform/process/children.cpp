// The process-wide child list and the kill-at-exit routine; see children.h.
#include "process/children.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <signal.h>
#include <unistd.h>

#include "process/proc_stat.h"

namespace orv::process {
namespace {

struct ChildList {
  std::mutex mu;
  std::vector<std::uint32_t> ids;
};

ChildList& child_list() {
  // Never destroyed: the list is read by at-exit code that may run after
  // ordinary static destructors.
  static ChildList* list = new ChildList;
  return *list;
}

bool signallable(std::uint32_t pid) {
  return pid > 1 && static_cast<pid_t>(pid) != getpid();
}

}  // namespace

void register_child_pid(std::uint32_t pid) {
  auto& list = child_list();
  std::lock_guard lock(list.mu);
  list.ids.push_back(pid);
}

void unregister_child_pid(std::uint32_t pid) {
  auto& list = child_list();
  std::lock_guard lock(list.mu);
  std::erase(list.ids, pid);
}

std::vector<std::uint32_t> child_pids() {
  auto& list = child_list();
  std::lock_guard lock(list.mu);
  return list.ids;
}

void kill_tree_of(std::uint32_t root) {
  if (!signallable(root)) return;
  std::unordered_set<std::uint32_t> tree{root};
  std::vector<std::uint32_t> order{root};
  ::kill(static_cast<pid_t>(root), SIGSTOP);

  // A stopped process cannot fork, so a few rescans after stopping what was
  // found catch the children started in the meantime.
  for (int round = 0; round < 16; ++round) {
    auto procs = list_processes();
    bool grew = false;
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& p : procs) {
        if (tree.contains(p.ppid) && !tree.contains(p.pid) && signallable(p.pid)) {
          tree.insert(p.pid);
          order.push_back(p.pid);
          ::kill(static_cast<pid_t>(p.pid), SIGSTOP);
          changed = grew = true;
        }
      }
    }
    if (!grew) break;
  }
  for (auto pid : order) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void kill_process_tree() {
  auto ids = child_pids();
  if (ids.empty()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto self = static_cast<std::uint32_t>(getpid());
  for (auto id : ids) {
    auto st = read_proc_stat(id);
    if (!st || st->ppid != self) continue;  // gone, or the id now names someone else
    kill_tree_of(id);
  }
}

}  // namespace orv::process
