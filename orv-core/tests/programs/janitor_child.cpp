// A process that runs the memory janitor once over a project and exits: the
// child that the janitor kill test stops with SIGKILL at random points.
//
//   orv_janitor_child <project root>
//
// It prints "start" right before the run and "fixed <n>" after it; a run
// that fails prints its error on standard error and exits 1.
#include <cstdio>

#include "memory_janitor/report.h"
#include "memory_janitor/run.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orv_janitor_child <project root>\n", stderr);
    return 2;
  }
  std::puts("start");
  std::fflush(stdout);
  auto report = orv::memory_janitor::run(argv[1]);
  if (!report) {
    std::fprintf(stderr, "run: %s\n", report.error().chain().c_str());
    return 1;
  }
  std::printf("fixed %lld\n", static_cast<long long>(report->dates_fixed));
  return 0;
}
