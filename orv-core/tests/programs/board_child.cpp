// Board store operations in a process of their own, for the test that runs
// several at once on one board.db. Each mode waits until <go file> exists,
// so that every child starts together, and writes one line per outcome to
// <out file>. Exits 0 when every operation returned, 1 on the first store
// error (written to standard error), 2 on bad usage.
//
//   orv_board_child work <board.db> <worker> <go file> <out file>
//     Until no ready task is left: claim one, start its run, heartbeat,
//     finish the run as completed and mark the task done, pausing a
//     millisecond between the steps. Writes
//     "claimed <task> <run>" per claim won.
//   orv_board_child attempts <board.db> <task> <count> <go file> <out file>
//     Starts <count> runs of <task>; writes "run <run>" for each.
//   orv_board_child link <board.db> <parent,child>... <go file> <out file>
//     Links each pair in order; writes "linked <parent> <child>", or
//     "refused <parent> <child>: <message>" when the store refuses it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/board_database.h"

namespace {

using orv::board::BoardDatabase;

bool wait_for(const std::filesystem::path& go) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(go)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int failed(std::string_view what, const orv::Error& error) {
  std::fprintf(stderr, "%.*s: %s (code %d)\n", static_cast<int>(what.size()), what.data(), error.chain().c_str(),
               error.code());
  return 1;
}

int work(BoardDatabase& db, const std::string& worker, std::ofstream& out) {
  std::mt19937 random(std::random_device{}());
  for (;;) {
    auto ready = db.ready_tasks(16);
    if (!ready) return failed("ready_tasks", ready.error());
    if (ready->empty()) return 0;
    std::shuffle(ready->begin(), ready->end(), random);
    for (const auto& task : *ready) {
      auto won = db.claim_task(task.id, worker, 900);
      if (!won) return failed("claim_task", won.error());
      if (!*won) continue;
      auto run = db.start_run(task.id, worker);
      if (!run) return failed("start_run", run.error());
      out << "claimed " << task.id << " " << *run << "\n" << std::flush;
      // A moment of work between the steps, as a worker has, lets the
      // other processes in between.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (auto s = db.heartbeat(task.id); !s) return failed("heartbeat", s.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (auto s = db.finish_run(*run, orv::board::RunOutcome::Completed, "done by " + worker, std::nullopt,
                                 std::nullopt);
          !s)
        return failed("finish_run", s.error());
      if (auto s = db.set_status(task.id, orv::board::TaskStatus::Done); !s) return failed("set_status", s.error());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: orv_board_child work|attempts|link <board.db> ... <go file> <out file>\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path go = argv[argc - 2];
  std::ofstream out(argv[argc - 1]);
  auto db = BoardDatabase::open(argv[2]);
  if (!db) return failed("open", db.error());
  if (!wait_for(go)) {
    std::fputs("the go file never came\n", stderr);
    return 2;
  }
  if (mode == "work" && argc == 6) return work(*db, argv[3], out);
  if (mode == "attempts" && argc == 7) {
    const int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      auto run = db->start_run(argv[3], std::nullopt);
      if (!run) return failed("start_run", run.error());
      out << "run " << *run << "\n";
    }
    return 0;
  }
  if (mode == "link") {
    for (int i = 3; i < argc - 2; ++i) {
      const std::string pair = argv[i];
      const auto comma = pair.find(',');
      if (comma == std::string::npos) return 2;
      const std::string parent = pair.substr(0, comma);
      const std::string child = pair.substr(comma + 1);
      auto linked = db->add_link(parent, child);
      if (linked) {
        out << "linked " << parent << " " << child << "\n";
      } else if (linked.error().message().starts_with("cycle: ")) {
        out << "refused " << parent << " " << child << ": " << linked.error().message() << "\n";
      } else {
        return failed("add_link", linked.error());
      }
    }
    return 0;
  }
  std::fputs("unknown mode or wrong arguments\n", stderr);
  return 2;
}
