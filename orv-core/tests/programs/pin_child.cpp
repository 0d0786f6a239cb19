// A process that turns each old free-text pin of a memory.db into a new one
// and exits: the child that the pin kill test stops with SIGKILL at random
// points.
//
//   orv_pin_child <memory.db> <count>
//
// For n in [0, count): unpins "old pin number <n>" (section Notes), then
// pins "new pin number <n>" (section Preferences) with the vector of 8
// floats all equal to n + 1. It prints "start" right before the first
// unpin and "moved <count>" at the end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory_render/pins.h"

namespace pins = orv::memory::render;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: orv_pin_child <memory.db> <count>\n", stderr);
    return 2;
  }
  const int count = std::atoi(argv[2]);
  auto db = orv::db::Database::new_memory(argv[1]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
    return 1;
  }
  std::puts("start");
  std::fflush(stdout);
  for (int n = 0; n < count; ++n) {
    auto old = pins::free_text_pin("Notes", "old pin number " + std::to_string(n), std::nullopt);
    auto fresh = pins::free_text_pin("Preferences", "new pin number " + std::to_string(n), std::nullopt);
    if (!old || !fresh) return 1;
    if (auto r = pins::unpin_chunk(**db, old->id); !r || *r != 1) {
      std::fprintf(stderr, "unpin %d: %s\n", n, r ? "no row" : r.error().chain().c_str());
      return 1;
    }
    const std::vector<float> vector(8, static_cast<float>(n + 1));
    if (auto s = pins::store_pinned_chunk(**db, *fresh, vector, fresh->id); !s) {
      std::fprintf(stderr, "pin %d: %s\n", n, s.error().chain().c_str());
      return 1;
    }
  }
  std::printf("moved %d\n", count);
  return 0;
}
