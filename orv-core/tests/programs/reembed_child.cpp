// A process that runs one bulk vector pass over a memory.db and exits: the
// child that the kill test stops with SIGKILL at random points. Its embedder
// makes small vectors from the text (stamped "kill-test"), so every batch
// writes vectors as well as texts. It prints the rows done and the rows left.
//
//   orv_reembed_child <memory.db> reembed|swap
#include <cstdio>
#include <string>

#include "db/database.h"
#include "memory/reembed.h"

namespace {

orv::memory::sync::Embedder text_vectors() {
  orv::memory::sync::Embedder e;
  e.usable = [] { return true; };
  auto embed = [](std::span<const std::string> texts) -> orv::Result<orv::memory::sync::Vectors> {
    orv::memory::sync::Vectors out;
    for (const std::string& t : texts) {
      std::vector<float> v(8, 0.0f);
      for (std::size_t i = 0; i < t.size(); ++i) v[i % 8] += static_cast<unsigned char>(t[i]);
      out.push_back(std::move(v));
    }
    return out;
  };
  e.embed_documents = embed;
  e.embed_queries = embed;
  e.model_name = [] { return std::string("kill-test"); };
  e.max_chunk_chars = [] { return std::size_t{600}; };
  return e;
}

}  // namespace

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
  orv::memory::reembed::PassOptions options(text_vectors());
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
