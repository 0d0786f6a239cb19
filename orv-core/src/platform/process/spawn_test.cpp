// Child start-up against real programs: exit codes, captured streams, input,
// environment, working folder, descriptor and signal hygiene.
#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "process/children.h"
#include "process/proc_stat.h"
#include "support/fork_children.h"
#include "support/temp_dir.h"

namespace orv::process {
namespace {

// Checks spawn, run and the Child methods by starting real programs and comparing exit status,
// captured output and /proc entries with what was asked for. Many cases build their options with
// the sh helper, which pipes standard output and error unless told otherwise and leaves standard
// input inherited. A case then either calls run, which starts, drains and reaps in one go, or
// keeps the Child to signal it, wait for it or take a pipe end. The second group repeats several
// checks with die_with_parent set; its last case needs a helper process, because a parent has to
// be killed without ending the test.
SpawnOptions sh(std::string script, Stdio out = Stdio::pipe, Stdio err = Stdio::pipe) {
  SpawnOptions o;
  o.argv = {"sh", "-c", std::move(script)};
  o.out = out;
  o.err = err;
  return o;
}

TEST(Spawn, ExitCodeAndSeparateStreams) {
  auto r = run(sh("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status.code, 3);
  EXPECT_EQ(r->status.signal, 0);
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(Spawn, ChildMayLeadAProcessGroupOfItsOwn) {
  for (bool own : {false, true}) {
    SpawnOptions o = sh("sleep 5", Stdio::null, Stdio::null);
    o.new_process_group = own;
    auto child = spawn(o);
    ASSERT_TRUE(child) << child.error().chain();
    // The child must still exist when its group is read, hence the sleep. Without a group of its
    // own it reports the group of this process.
    EXPECT_EQ(::getpgid(child->pid()), own ? child->pid() : ::getpgrp()) << own;
    ASSERT_TRUE(child->kill(SIGKILL));
    ASSERT_TRUE(child->wait());
  }
}

TEST(Spawn, MissingProgramIsAnErrorValue) {
  // The name with a slash is used as a path, the other is searched on PATH; both must end in the
  // same message.
  for (std::string prog : {"/nonexistent/orv-no-such-program", "orv-no-such-program-on-path"}) {
    SpawnOptions o;
    o.argv = {prog};
    auto r = spawn(o);
    ASSERT_FALSE(r) << prog;
    EXPECT_EQ(r.error().chain(), "start " + prog + ": No such file or directory");
  }
  // An empty argv leaves no program to start and must come back as an error too.
  SpawnOptions empty;
  EXPECT_FALSE(spawn(empty));
}

TEST(Spawn, NonExecutableFileIsAnErrorValue) {
  const orv::testing::TempDir tmp;
  auto file = tmp.path() / "noexec";
  { FILE* f = std::fopen(file.c_str(), "w"); std::fputs("#!/bin/sh\n", f); std::fclose(f); }
  // fopen creates files without an execute bit, so even root is refused with EACCES.
  SpawnOptions o;
  o.argv = {file.string()};
  auto r = spawn(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().causes().front(), "Permission denied");
}

TEST(Spawn, LargeInputAndOutputDoNotDeadlock) {
  // 3 << 20 is 3,145,728 bytes, far more than a pipe holds. cat blocks on its output while input
  // is still being sent, so run gets through only if it serves both directions at once.
  std::string input(3 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  SpawnOptions o;
  o.argv = {"cat"};
  o.in = Stdio::pipe;
  o.out = Stdio::pipe;
  auto r = run(o, input);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status.code, 0);
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_EQ(r->out, input);
}

TEST(Spawn, ChildThatStopsReadingDoesNotKillUs) {
  SpawnOptions o;
  o.argv = {"true"};
  o.in = Stdio::pipe;
  // true exits without reading, and 1 MiB does not fit in the pipe, so the write hits a closed
  // pipe. The default action of SIGPIPE would end this test process; the leftover input must not
  // turn into an error either.
  auto r = run(o, std::string(1 << 20, 'y'));
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status.code, 0);
}

TEST(Spawn, NullStreams) {
  SpawnOptions o;
  // cat gets end of file from /dev/null at once, so the script reaches echo instead of waiting for
  // input.
  o.argv = {"sh", "-c", "cat; echo gone"};
  o.in = Stdio::null;
  o.out = Stdio::null;
  auto r = run(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.code, 0);
  EXPECT_EQ(r->out, "");
}

TEST(Spawn, WorkingFolderAndEnvironmentChanges) {
  const orv::testing::TempDir tmp;
  auto dir = tmp.path();
  ::setenv("ORV_SPAWN_TEST_GONE", "still here", 1);
  // ${NAME-unset} prints "unset" only for a variable that is absent, not for an empty one, so this
  // tells removal apart from setting an empty value.
  auto o = sh("pwd; printf '%s|%s|%s' \"$ORV_SPAWN_TEST_A\" \"${ORV_SPAWN_TEST_GONE-unset}\" \"$ORV_SPAWN_TEST_B\"");
  o.cwd = dir;
  // The changes apply in order, so "second" replaces "first". The last value holds an equals sign,
  // which must reach the child intact.
  o.env = {{"ORV_SPAWN_TEST_A", "first"},
           {"ORV_SPAWN_TEST_A", "second"},
           {"ORV_SPAWN_TEST_GONE", std::nullopt},
           {"ORV_SPAWN_TEST_B", "with = sign"}};
  auto r = run(o);
  ::unsetenv("ORV_SPAWN_TEST_GONE");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, dir.string() + "\nsecond|unset|with = sign");
}

TEST(Spawn, MissingWorkingFolderIsNamed) {
  auto o = sh("true");
  // The error has to name the folder, since a bare "No such file or directory" would read as if sh
  // were missing.
  o.cwd = "/nonexistent/orv-folder";
  auto r = spawn(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "start sh: working folder /nonexistent/orv-folder: No such file or directory");
}

TEST(Spawn, TakenPipeEndBelongsToTheCaller) {
  auto child = spawn(sh("echo taken", Stdio::pipe, Stdio::inherit));
  ASSERT_TRUE(child);
  int fd = child->take_stdout();
  EXPECT_EQ(child->stdout_fd(), -1);
  auto out = child->wait_with_output();  // nothing left to read here
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "");
  char buf[16] = {};
  // The child has already been reaped, but its 6 bytes, "taken" and the newline, stay in the pipe
  // until this descriptor reads them.
  EXPECT_EQ(::read(fd, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "taken\n");
  ::close(fd);
}

TEST(Spawn, PathOfChildEnvironmentIsSearched) {
  auto o = sh("");
  o.argv = {"true"};
  // This PATH exists only in the child's environment. The test's own PATH would normally find
  // true, so the failure shows which one is searched.
  o.env = {{"PATH", "/nonexistent-dir"}};
  EXPECT_FALSE(spawn(o));
  o.env = {{"PATH", "/nonexistent-dir:/bin"}};
  auto r = run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->status.success());
}

TEST(Spawn, ChildGetsOnlyStandardDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  // A descriptor without close-on-exec normally survives exec, so it would appear as an extra line
  // in the listing.
  auto r = run(sh("ls /proc/self/fd"), {});
  ::close(leaked);
  ASSERT_TRUE(r);
  // ls itself holds one descriptor on /proc/self/fd while listing it.
  EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

TEST(Spawn, ChildStartsWithDefaultSignalState) {
  struct sigaction ignore{}, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  // Ignored signals and the blocked mask both survive exec, so the child would start with them
  // unless spawn resets them.
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto r = run(sh("grep -E '^Sig(Blk|Ign)' /proc/self/status"));

  // Restored before the assertions, because a failed ASSERT returns from the test and would leave
  // the changed state to later ones.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r);
  unsigned long long blocked = 0, ignored = 0;
  // The masks are hexadecimal with signal n at bit n - 1: an ignored SIGPIPE (13) would show as
  // 0x1000, a blocked SIGTERM (15) as 0x4000. The 0x7fffffff below keeps signals 1 to 31.
  ASSERT_EQ(std::sscanf(r->out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << r->out;
  EXPECT_EQ(blocked, 0u);
  // glibc's posix_spawn leaves its two internal signals (32, 33) ignored;
  // every ordinary signal must be back at its default.
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << r->out;
}

TEST(Spawn, KillAndSignalStatus) {
  SpawnOptions o;
  o.argv = {"sleep", "30"};
  auto child = spawn(o);
  ASSERT_TRUE(child);
  auto early = child->try_wait();
  ASSERT_TRUE(early);
  // A running child is a successful call holding an empty optional, not an error.
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(child->kill(SIGTERM));
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGTERM);
  // SIGTERM is 15, so the code is 143.
  EXPECT_EQ(st->code, 128 + SIGTERM);
  // Reaped: waiting again gives the same answer, signalling is a no-op.
  EXPECT_EQ(child->wait().value(), *st);
  EXPECT_TRUE(child->kill());
}

TEST(Spawn, RegisteredChildLeavesTheListWhenReaped) {
  SpawnOptions o;
  o.argv = {"sleep", "30"};
  o.register_child = true;
  auto child = spawn(o);
  ASSERT_TRUE(child);
  auto pid = static_cast<std::uint32_t>(child->pid());
  auto ids = child_pids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), pid), ids.end());

  // The registration has to move along with the pid: reaping through the new owner must still take
  // the entry off the list.
  Child moved = std::move(*child);
  ASSERT_TRUE(moved.kill());
  ASSERT_TRUE(moved.wait());
  ids = child_pids();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), pid), ids.end());
}

TEST(Spawn, InheritedOutputGoesToOurStreams) {
  ::testing::internal::CaptureStdout();
  // The capture redirects descriptor 1 itself, so a child that inherits it writes there, and the
  // Output stays empty.
  auto r = run(sh("echo inherited", Stdio::inherit, Stdio::inherit));
  std::string seen = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(seen, "inherited\n");
}

// The fork path taken for a child that dies with its parent keeps every
// promise of the posix_spawn path.
TEST(SpawnDyingWithParent, KeepsTheHygieneOfEveryChild) {
  auto forked = [](SpawnOptions o) {
    o.die_with_parent = true;
    return o;
  };
  {
    int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
    auto r = run(forked(sh("ls /proc/self/fd")));
    ::close(leaked);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->out, "0\n1\n2\n3\n");
  }
  {
    struct sigaction ignore{}, old_pipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    auto r = run(forked(sh("grep -E '^Sig(Blk|Ign)' /proc/self/status")));
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    ASSERT_TRUE(r) << r.error().chain();
    unsigned long long blocked = 1, ignored = 1;
    ASSERT_EQ(std::sscanf(r->out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << r->out;
    EXPECT_EQ(blocked, 0u);
    // No bits are masked out here: on the fork path signals 32 and 33 must be at their default as
    // well.
    EXPECT_EQ(ignored, 0u) << r->out;
  }
  {
    const orv::testing::TempDir tmp;
    auto o = forked(sh("pwd; printf '%s' \"$ORV_SPAWN_TEST_A\"; cat"));
    o.cwd = tmp.path();
    o.env = {{"ORV_SPAWN_TEST_A", "set"}};
    // With /dev/null as input the final cat ends at once and adds nothing to the expected text.
    o.in = Stdio::null;
    auto r = run(o);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->out, tmp.path().string() + "\nset");
    EXPECT_EQ(r->err, "");
  }
  for (bool own : {false, true}) {
    SpawnOptions o = forked(sh("sleep 5", Stdio::null, Stdio::null));
    o.new_process_group = own;
    o.register_child = true;
    auto child = spawn(o);
    ASSERT_TRUE(child) << child.error().chain();
    EXPECT_EQ(::getpgid(child->pid()), own ? child->pid() : ::getpgrp()) << own;
    // Read before the wait below, since reaping takes the pid off the list.
    auto ids = child_pids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(child->pid())), ids.end());
    ASSERT_TRUE(child->kill(SIGKILL));
    EXPECT_EQ(child->wait().value().signal, SIGKILL);
  }
}

TEST(SpawnDyingWithParent, AFailedExecIsAnErrorValue) {
  const orv::testing::TempDir tmp;
  const auto noexec = tmp.path() / "noexec";
  { std::ofstream(noexec) << "#!/bin/sh\n"; }
  // exec fails in the forked child, so its cause has to travel back to this process to give the
  // same text as posix_spawn.
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/orv-no-such-program", "No such file or directory"},
      {noexec.string(), "Permission denied"},
  };
  for (const auto& [program, cause] : cases) {
    SpawnOptions o;
    o.argv = {program};
    o.die_with_parent = true;
    auto r = spawn(o);
    ASSERT_FALSE(r) << program;
    EXPECT_EQ(r.error().chain(), "start " + program + ": " + cause);
  }
}

// A helper process starts a grandchild that records the signal it gets and
// is then killed with SIGKILL: with the option the grandchild ends at once,
// on SIGTERM; without it, it runs on.
TEST(SpawnDyingWithParent, TheChildEndsWhenItsParentIsKilled) {
  for (bool die : {true, false}) {
    const orv::testing::TempDir tmp;
    const auto seen = tmp.path() / "seen";
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t helper = orv::testing::fork_child([&] {
      // A shell runs a trap only after its foreground command ends, so sleep goes to the
      // background and the interruptible wait lets TERM act at once. The trap also kills that
      // sleep through $!.
      SpawnOptions o = sh("trap 'echo TERM > \"" + seen.string() + "\"; kill $!; exit 0' TERM; sleep 30 & wait",
                          Stdio::null, Stdio::null);
      // Its own group lets the final kill(-grandchild) reach both the shell and its sleep.
      o.new_process_group = true;
      o.die_with_parent = die;
      auto child = spawn(o);
      const pid_t pid = child ? child->pid() : -1;
      (void)!::write(pids[1], &pid, sizeof pid);
      // The helper stays alive until it is killed; returning would end the starting thread and
      // trigger the signal early.
      for (;;) ::pause();
    });
    ::close(pids[1]);
    pid_t grandchild = -1;
    // The write end is closed above, so a helper that dies early gives a short read and a failed
    // assertion instead of a hang.
    ASSERT_EQ(::read(pids[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(pids[0]);
    ASSERT_GT(grandchild, 0);
    // The trap must be armed before the kill means anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(helper, SIGKILL);
    ASSERT_EQ(::waitpid(helper, nullptr, 0), helper);

    // The grandchild is not a child of this process and cannot be waited for, so it is polled.
    // Without the option the loop uses the whole second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool running = true;
    while (running && std::chrono::steady_clock::now() < until) {
      running = process_running(static_cast<std::uint32_t>(grandchild));
      if (running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-grandchild, SIGKILL);  // what is left of a run without the option
    EXPECT_EQ(running, !die) << die;
    if (die) {
      std::ifstream in(seen);
      std::stringstream text;
      text << in.rdbuf();
      // SIGKILL cannot be trapped, so this text proves that SIGTERM arrived.
      EXPECT_EQ(text.str(), "TERM\n");
    }
  }
}

}  // namespace
}  // namespace orv::process
