// The synthetic notes of the daemon benchmarks: a vocabulary of 5,000
// made-up words and memory.db files of notes drawn from it, with a pull
// towards the common words so that two-word queries find something.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "sqlite/sqlite.h"

namespace orv::bench {

inline std::vector<std::string> vocabulary() {
  std::vector<std::string> words;
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "po"};
  for (int i = 0; words.size() < 5000; ++i)
    words.push_back(std::string(syllables[i % 10]) + syllables[(i / 10) % 10] +
                    syllables[(i / 100) % 10] + (i >= 1000 ? syllables[(i / 1000) % 10] : ""));
  return words;
}

// The vector of one chunk, as raw float32 bytes; empty for none.
using ChunkVector = std::function<std::vector<float>(std::size_t chunk)>;

// `chunks` notes of 12 to 40 words in memory.db at `path`; with `vector`
// (and `model`) each chunk gets an embedding row too.
inline void fill_notes(const std::filesystem::path& path, std::size_t chunks,
                       const std::vector<std::string>& words, const ChunkVector& vector = {},
                       const std::string& model = "none") {
  auto db = orv::db::Database::new_memory(path.string());
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db.error().chain().c_str());
    std::exit(1);
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> length(12, 40);
  auto word = [&] {
    const double r = std::pow(u(rng), 3);  // pulls towards the first words
    return words[static_cast<std::size_t>(r * (words.size() - 1))];
  };
  auto done = (*db)->with([&](orv::db::Connection& conn) -> orv::Status {
    if (auto r = conn.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !r) return r;
    auto st = conn.prepare(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, created_at) "
        "VALUES (?1, ?2, 1, 6, ?3, ?4, ?5, '2026-06-01 12:00:00')");
    if (!st) return std::unexpected(st.error());
    auto vec = conn.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)");
    if (!vec) return std::unexpected(vec.error());
    for (std::size_t i = 0; i < chunks; ++i) {
      std::string text;
      for (int w = length(rng); w > 0; --w) text += word() + (w > 1 ? " " : ".");
      const std::string file = "notes/n" + std::to_string(i / 50) + ".md";
      const std::string id = file + ":" + std::to_string(i);
      (void)st->reset();
      if (auto b = st->bind_all(id, file, text, std::to_string(i), model); !b) return b;
      if (auto r = st->step(); !r) return std::unexpected(r.error());
      if (!vector) continue;
      const std::vector<float> v = vector(i);
      const auto* bytes = reinterpret_cast<const std::byte*>(v.data());
      (void)vec->reset();
      (void)vec->bind(1, id);
      (void)vec->bind(2, std::span<const std::byte>(bytes, v.size() * sizeof(float)));
      (void)vec->bind(3, model);
      if (auto r = vec->step(); !r) return std::unexpected(r.error());
    }
    return conn.execute_batch("COMMIT; ANALYZE");
  });
  if (!done) {
    std::fprintf(stderr, "fill: %s\n", done.error().chain().c_str());
    std::exit(1);
  }
}

}  // namespace orv::bench
