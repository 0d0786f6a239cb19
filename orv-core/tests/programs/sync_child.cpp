// A process that runs one memory sync pass and exits: the child that the
// kill test stops with SIGKILL at random points. Its embedder makes small
// vectors from the text, so every pass writes vectors as well as rows.
//
//   orv_sync_child <root> <memory.db>
#include <cstdio>
#include <string>

#include "db/database.h"
#include "memory/sync.h"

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
  if (argc != 3) {
    std::fputs("usage: orv_sync_child <root> <memory.db>\n", stderr);
    return 2;
  }
  auto db = orv::db::Database::new_memory(argv[2]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
    return 1;
  }
  // Its own embedder, so the process's models are never linked in.
  const orv::memory::sync::SyncOptions options(text_vectors());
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
