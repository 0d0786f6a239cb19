// What the kill tests share: a child process that announces the start of
// its work, and the random points at which they kill it with SIGKILL.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "process/spawn.h"
#include "util/error.h"

namespace orv::testing {

// Starts `argv` with its output piped and reads its first line, which must
// be "start": the child prints it once it is about to begin the work a kill
// may cut.
inline Result<process::Child> start_announced(std::vector<std::string> argv) {
  process::SpawnOptions o;
  o.argv = std::move(argv);
  o.in = process::Stdio::null;
  o.out = process::Stdio::pipe;
  o.err = process::Stdio::pipe;
  o.register_child = true;
  auto child = process::spawn(o);
  if (!child) return child;
  std::string line;
  char c = 0;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  if (line != "start") return fail("the child did not start its pass");
  return child;
}

// A started child run to its end, which must be a success: how long that
// took and what it printed after "start" (none when it could not be run).
struct PassRun {
  std::chrono::steady_clock::duration took{};
  std::optional<std::string> out;
};
inline PassRun run_to_end(Result<process::Child> child) {
  PassRun run;
  EXPECT_TRUE(child) << child.error().chain();
  if (!child) return run;
  const auto t0 = std::chrono::steady_clock::now();
  auto out = child->wait_with_output();
  run.took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error().chain());
  if (out) run.out = out->out;
  return run;
}

// Kill delays drawn below a bound that starts at a whole pass's length and
// follows the passes actually seen: on a loaded machine one pass runs long
// and the next short, so a kill that came after the pass ended lowers the
// bound, and one that landed inside raises it again (never above the first
// length).
class KillDelays {
 public:
  KillDelays(std::chrono::steady_clock::duration pass, std::uint32_t seed)
      : longest_(static_cast<double>(
            std::chrono::duration_cast<std::chrono::microseconds>(pass).count())),
        bound_(longest_),
        rng_(seed) {}

  // Sleeps a drawn delay, kills `child` with SIGKILL and reaps it. Answers
  // whether the kill ended it (rather than the child ending first); `err`,
  // when given, gets what the child wrote to standard error.
  Result<bool> kill(process::Child& child, std::string* err = nullptr) {
    std::this_thread::sleep_for(draw());
    if (auto k = child.kill(SIGKILL); !k) return fail(k.error());
    auto status = child.wait_with_output();
    if (!status) return fail(status.error());
    if (err) *err = status->err;
    record(status->status.signal == SIGKILL);
    return status->status.signal == SIGKILL;
  }

  // The same steps for a child of another kind (a fork, a daemon): sleep
  // draw(), kill it, then record() whether the kill ended it.
  std::chrono::microseconds draw() {
    std::uniform_int_distribution<long long> delay(0, static_cast<long long>(bound_));
    return std::chrono::microseconds(delay(rng_));
  }
  void record(bool ended_by_the_kill) {
    if (!ended_by_the_kill) {
      bound_ *= 0.6;
      return;
    }
    ++interrupted_;
    bound_ = std::min(longest_, bound_ * 1.25);
  }

  // The kills so far that ended a child.
  int interrupted() const { return interrupted_; }

 private:
  double longest_;
  double bound_;
  std::mt19937 rng_;
  int interrupted_ = 0;
};

// Copies a SQLite file with its journal files over `to` (whose own journal
// files go first), so each kill starts from the same fixture.
inline void copy_db(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(to.string() + suffix);
    if (std::filesystem::exists(from.string() + suffix))
      std::filesystem::copy_file(from.string() + suffix, to.string() + suffix);
  }
}

}  // namespace orv::testing
