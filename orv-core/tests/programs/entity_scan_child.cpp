// A process that runs one entity scan over a memory.db, without the alias
// judge, and exits: the child that the entity scan kill test stops with
// SIGKILL at random points. It prints "start" right before the scan, then
// the scan's counters.
//
//   orv_entity_scan_child <memory.db>
#include <cstdio>
#include <string>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/entity_scan.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orv_entity_scan_child <memory.db>\n", stderr);
    return 2;
  }
  auto db = orv::db::Database::new_memory(argv[1]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
    return 1;
  }
  const orv::config::memory_config::MemoryConfig config;
  // The kill test draws its delays from this line on.
  std::puts("start");
  std::fflush(stdout);
  auto stats = orv::memory::entities::run_scan(**db, config, false, 0);
  if (!stats) {
    std::fprintf(stderr, "scan: %s\n", stats.error().chain().c_str());
    return 1;
  }
  std::puts(orv::memory::entities::stats_json(*stats).c_str());
  return 0;
}
