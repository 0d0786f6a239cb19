// A process that runs one bulk vector pass over a memory.db and exits: the
// child that the kill test stops with SIGKILL at random points. Its embedder
// makes small vectors from the text (stamped "kill-test"), so every batch
// writes vectors as well as texts. It prints the rows done and the rows left.
//
//   orv_reembed_child <memory.db> reembed|swap
#include <cstdio>
#include <string>

#include "db/database.h"
#include "kill_test_embedder.h"
#include "memory/reembed.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (mode != "reembed" && mode != "swap") {
    std::fputs("usage: orv_reembed_child <memory.db> reembed|swap\n", stderr);
    return 2;
  }
  auto db = orv::db::Database::new_memory(argv[1]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
    return 1;
  }
  orv::memory::reembed::PassOptions options(orv::testing::kill_test_embedder());
  options.print = [](const std::string&) {};
  // The kill test draws its delays from this line on.
  std::puts("start");
  std::fflush(stdout);
  if (mode == "swap") {
    auto report = orv::memory::reembed::swap_model(**db, 16, 100000, options);
    if (!report) {
      std::fprintf(stderr, "swap: %s\n", report.error().chain().c_str());
      return 1;
    }
    std::printf("%llu %llu\n",
                static_cast<unsigned long long>(report->chunks_migrated + report->keys_migrated),
                static_cast<unsigned long long>(report->remaining));
    return 0;
  }
  auto report = orv::memory::reembed::reembed_all(**db, 16, 100000, options);
  if (!report) {
    std::fprintf(stderr, "reembed: %s\n", report.error().chain().c_str());
    return 1;
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(report->processed),
              static_cast<unsigned long long>(report->remaining));
  return 0;
}
