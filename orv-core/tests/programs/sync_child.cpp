// A process that runs one memory sync pass and exits: the child that the
// kill test stops with SIGKILL at random points. Its embedder makes small
// vectors from the text, so every pass writes vectors as well as rows.
//
//   orv_sync_child <root> <memory.db>
#include <cstdio>
#include <string>

#include "db/database.h"
#include "kill_test_embedder.h"
#include "memory/sync.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: orv_sync_child <root> <memory.db>\n", stderr);
    return 2;
  }
  auto db = orv::db::Database::new_memory(argv[2]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
    return 1;
  }
  const orv::memory::sync::SyncOptions options(orv::testing::kill_test_embedder());
  // The kill test draws its delays from this line on.
  std::puts("start");
  std::fflush(stdout);
  auto report = orv::memory::sync::sync_workspace(**db, argv[1], options);
  if (!report) {
    std::fprintf(stderr, "sync: %s\n", report.error().chain().c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(report->written));
  return 0;
}
