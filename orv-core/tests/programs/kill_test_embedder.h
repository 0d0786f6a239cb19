// The embedder of the kill tests' child processes: small vectors made from
// the text's bytes (8 floats, byte i added to float i mod 8), stamped
// "kill-test", so that every batch writes vectors as well as rows and a
// test can recompute any stored vector. Chunks hold up to
// `max_chunk_chars` characters (600 unless the test asks for more). Its own
// embedder, so the process's models are never linked in.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "memory/sync.h"

namespace orv::testing {

inline memory::sync::Embedder kill_test_embedder(std::size_t max_chunk_chars = 600) {
  memory::sync::Embedder e;
  e.usable = [] { return true; };
  auto embed = [](std::span<const std::string> texts) -> Result<memory::sync::Vectors> {
    memory::sync::Vectors out;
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
  e.max_chunk_chars = [max_chunk_chars] { return max_chunk_chars; };
  return e;
}

}  // namespace orv::testing
