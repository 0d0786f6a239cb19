// Process entry of orv-core: everything else starts in cli::main. A start
// with the extraction child marker (memory/library_extract.h) is a document
// extraction child of this program and never reaches the command line.
#include "cli/entry.h"
#include "memory/library_extract.h"

int main(int argc, char** argv) {
  if (auto code = orv::memory::library::run_extract_child_if_marked(argc, argv)) return *code;
  return orv::cli::main(argc, argv);
}
