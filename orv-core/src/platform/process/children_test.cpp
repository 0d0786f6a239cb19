// The child list and the killing of child process trees, with real processes.
#include "process/children.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "process/proc_stat.h"
#include "process/spawn.h"

namespace orv::process {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie waiting for whoever adopted it.
bool dead(std::uint32_t pid) {
  auto st = read_proc_stat(pid);
  return !st || st->state == 'Z' || st->state == 'X';
}

// SIGKILL takes effect asynchronously, and a grandchild cannot be waited for from here, so this
// polls for about 2 s (200 rounds of 10 ms). The last call catches a death during the final sleep.
bool eventually_dead(std::uint32_t pid) {
  for (int i = 0; i < 200 && !dead(pid); ++i) std::this_thread::sleep_for(10ms);
  return dead(pid);
}

// Direct children only, from a single listing of the processes; a deeper level needs another call
// per child.
std::vector<std::uint32_t> children_of(std::uint32_t parent) {
  std::vector<std::uint32_t> out;
  for (const auto& p : list_processes()) {
    if (p.ppid == parent) out.push_back(p.pid);
  }
  return out;
}

// Reads one line of a child's piped standard output.
std::string read_line(int fd) {
  std::string line;
  // One byte at a time, so nothing past the line break is taken from the pipe. End of file or an
  // error returns what was read so far.
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(ChildList, UnregisterRemovesEveryOccurrenceAndKeepsOrder) {
  const auto before = child_pids();
  // Three of the five ids are 900001, so removing it must leave 900002 and 900003, in that order,
  // behind whatever was listed before.
  for (std::uint32_t id : {900001u, 900002u, 900001u, 900003u, 900001u}) register_child_pid(id);
  unregister_child_pid(900001);
  auto ids = child_pids();
  ASSERT_EQ(ids.size(), before.size() + 2);
  EXPECT_EQ(ids[ids.size() - 2], 900002u);
  EXPECT_EQ(ids.back(), 900003u);
  unregister_child_pid(900002);
  unregister_child_pid(900003);
  EXPECT_EQ(child_pids(), before);
}

TEST(ChildList, EmptyListReturnsWithoutWaiting) {
  if (!child_pids().empty()) GTEST_SKIP() << "another test left children registered";
  auto t0 = std::chrono::steady_clock::now();
  kill_process_tree();
  // The bound lies below the 200 ms that a non-empty list costs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
}

TEST(ChildList, KillsRegisteredChildrenWithTheirDescendants) {
  SpawnOptions o;
  o.argv = {"sh", "-c", "sleep 60 & sleep 60 & sh -c 'sleep 60 & wait' & wait"};
  o.register_child = true;
  auto child = spawn(o);
  ASSERT_TRUE(child) << child.error().chain();
  const auto root = static_cast<std::uint32_t>(child->pid());

  // Wait until the whole tree (3 children, 1 grandchild) exists.
  std::vector<std::uint32_t> tree;
  for (int i = 0; i < 300; ++i) {
    tree = children_of(root);
    std::vector<std::uint32_t> grand;
    for (auto c : tree) {
      auto g = children_of(c);
      grand.insert(grand.end(), g.begin(), g.end());
    }
    // The grandchild is appended only once the tree is complete, so a timeout leaves at most 3
    // entries and fails the size check below.
    if (tree.size() == 3 && grand.size() == 1) {
      tree.insert(tree.end(), grand.begin(), grand.end());
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(tree.size(), 4u);

  auto t0 = std::chrono::steady_clock::now();
  kill_process_tree();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);

  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  for (auto pid : tree) EXPECT_TRUE(eventually_dead(pid)) << pid;
  // kill_process_tree leaves the list unchanged, so the root's id must have been removed
  // separately by now.
  EXPECT_TRUE(child_pids().empty());
}

TEST(ChildList, IdThatIsNotOurChildIsLeftAlone) {
  // The shell's background sleep is our grandchild: an id on the list that no
  // longer names a child of ours must not be killed.
  SpawnOptions o;
  // The closing wait keeps the shell alive, so the sleep's parent remains the shell and not this
  // process.
  o.argv = {"sh", "-c", "sleep 60 & echo $!; wait"};
  o.out = Stdio::pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child);
  auto grandchild = static_cast<std::uint32_t>(std::stoul(read_line(child->stdout_fd())));

  register_child_pid(grandchild);
  kill_process_tree();
  unregister_child_pid(grandchild);
  // Gives a wrongly sent SIGKILL time to show before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(dead(grandchild));

  // Ends the shell too, which would otherwise hold up the wait below until its sleep finished.
  kill_tree_of(static_cast<std::uint32_t>(child->pid()));
  ASSERT_TRUE(child->wait());
  EXPECT_TRUE(eventually_dead(grandchild));
}

TEST(ProcStat, ParsesNamesWithParenthesesAndSpaces) {
  auto st = parse_proc_stat("4242 (we (i) rd) S 17 4242 4242 0 -1 4194560");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->pid, 4242u);
  EXPECT_EQ(st->comm, "we (i) rd");
  EXPECT_EQ(st->state, 'S');
  EXPECT_EQ(st->ppid, 17u);
  EXPECT_FALSE(parse_proc_stat("garbage"));
  EXPECT_FALSE(parse_proc_stat("12 (x)"));

  auto self = read_proc_stat(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->ppid, static_cast<std::uint32_t>(getppid()));
  // The explicit length keeps the embedded NULs; the last one ends "d" and adds no fifth argument.
  EXPECT_EQ(split_cmdline(std::string("a\0b c\0\0d\0", 9)),
            (std::vector<std::string>{"a", "b c", "", "d"}));
}

}  // namespace
}  // namespace orv::process
