// The main of the test binaries that extract documents: a process started
// with the extraction child marker is an extraction child and does only
// that; any other start runs the tests. Linked in place of gtest_main,
// whose archive member is then never pulled in.
#include <gtest/gtest.h>

#include "memory/library_extract.h"

int main(int argc, char** argv) {
  if (auto code = orv::memory::library::run_extract_child_if_marked(argc, argv)) return *code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
