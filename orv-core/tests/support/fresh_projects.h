// Running many orv-core command lines side by side, each in a fresh project
// folder of its own, and what each left behind: for the tests that walk a
// set of commands.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/temp_dir.h"

namespace orv::testing {

struct FreshRun {
  RunResult result;
  bool core_file = false;             // orv-core.db was in the folder afterwards
  std::vector<std::string> listing;   // the folder's files afterwards
};

// Called before line `index` starts, with its folder and options (already
// in_project of the folder): fill the folder, add variables.
using PrepareRun = std::function<void(std::size_t index, const std::filesystem::path& dir, RunOptions& options)>;

// Runs `lines[i]` (the words after `orv-core`) in fresh folders, up to 16 at
// a time, and waits for all of them.
inline std::vector<FreshRun> run_in_fresh_projects(const std::vector<std::vector<std::string>>& lines,
                                                   const PrepareRun& prepare = {}) {
  constexpr std::size_t kAtOnce = 16;
  struct Running {
    std::size_t index;
    std::unique_ptr<TempDir> dir;
    process::Child child;
  };
  std::vector<FreshRun> out(lines.size());
  std::deque<Running> running;
  auto finish_oldest = [&] {
    Running& r = running.front();
    FreshRun& o = out[r.index];
    auto done = r.child.wait_with_output();
    o.result = done ? RunResult{done->status.code, done->out, done->err} : RunResult{-1, "", done.error().chain()};
    o.core_file = std::filesystem::exists(r.dir->path() / "orv-core.db");
    o.listing = r.dir->listing();
    running.pop_front();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (running.size() == kAtOnce) finish_oldest();
    auto dir = std::make_unique<TempDir>();
    RunOptions options = in_project(dir->path());
    if (prepare) prepare(i, dir->path(), options);
    auto child = process::spawn(orv_spawn_options(lines[i], options));
    if (!child) {
      out[i].result = {-1, "", child.error().chain()};
      continue;
    }
    running.push_back({i, std::move(dir), std::move(*child)});
  }
  while (!running.empty()) finish_oldest();
  return out;
}

}  // namespace orv::testing
