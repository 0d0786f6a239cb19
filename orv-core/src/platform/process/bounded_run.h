// A child run to its end under a time limit, with each output stream kept up
// to a cap. Past the limit the child's process group and every process it
// started are ended, so nothing it left behind keeps running.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/spawn.h"
#include "util/error.h"

namespace orv::process {

struct RunLimits {
  std::chrono::milliseconds time_limit{10'000};
  // Bytes kept per stream; what comes after is read (so the child never
  // blocks on a full pipe) and counted.
  std::size_t stream_cap = 1024 * 1024;
  // Past the time limit the group gets SIGTERM and this long to end before
  // SIGKILL; zero kills at once.
  std::chrono::milliseconds term_grace{0};
  // Stop reading once the child itself has ended, keeping only what its
  // streams already hold: a descendant it left behind may hold a pipe open
  // and would otherwise make the run last to the limit.
  bool end_with_leader = false;
};

struct BoundedOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  std::uint64_t out_dropped = 0;
  std::uint64_t err_dropped = 0;
  // The child was still running (or its streams were open) at the limit.
  bool timed_out = false;
};

// Spawns `options` with standard output and error piped and the child in a
// process group of its own, then reads both streams until the child ends or
// the limit passes. With `input` the child's standard input is a pipe that
// gets `input` and is then closed, written alongside the reads and within
// the same limit; a child that stops reading only cuts the input short.
// The calling thread waits for the child, so `die_with_parent` set in
// `options` ties the child's life to this run's.
// Fails only when the program cannot be started or waited for.
Result<BoundedOutput> run_bounded(SpawnOptions options, const RunLimits& limits,
                                  std::optional<std::string_view> input = std::nullopt);

}  // namespace orv::process
