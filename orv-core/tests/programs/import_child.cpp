// A process that imports one agent workspace folder into a workspace and its
// memory.db and exits: the child that the import kill test stops with
// SIGKILL at random points. Its embedder makes small vectors from the text,
// so every imported file writes vectors as well as rows, and takes chunks of
// up to 1 MiB, so that a note is a few chunks and its bytes, not its chunk
// count, set how long its import takes.
//
//   orv_import_child <workspace> <memory.db> <source folder>
//
// It prints "start" right before the import, then the import's one line.
#include <cstdio>
#include <string>

#include "db/database.h"
#include "kill_test_embedder.h"
#include "memory/import/import_report.h"
#include "memory/import/workspace.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: orv_import_child <workspace> <memory.db> <source folder>\n", stderr);
    return 2;
  }
  auto db = orv::db::Database::new_memory(argv[2]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
    return 1;
  }
  orv::memory::sync::Embedder embedder = orv::testing::kill_test_embedder(std::size_t{1} << 20);
  const orv::memory::import::WorkspaceSeams seams{{&embedder}};
  // The kill test draws its delays from this line on.
  std::puts("start");
  std::fflush(stdout);
  auto report = orv::memory::import::import_workspace(**db, argv[1], argv[3], false, seams);
  if (!report) {
    std::fprintf(stderr, "import: %s\n", report.error().chain().c_str());
    return 1;
  }
  std::puts(orv::memory::import::report_line(*report).c_str());
  return 0;
}
