// An embedder for tests that store chunks without vectors, as an install
// without ONNX Runtime does: it reports itself unusable, so the writers
// never ask it for a vector.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "memory/sync.h"

namespace orv::testing {

inline memory::sync::Embedder no_vector_embedder(std::size_t max_chunk_chars = 600) {
  memory::sync::Embedder e;
  e.usable = [] { return false; };
  e.embed_documents = [](std::span<const std::string>) -> Result<memory::sync::Vectors> {
    return fail("no embedding model in this test");
  };
  e.embed_queries = [](std::span<const std::string>) -> Result<memory::sync::Vectors> {
    return fail("no embedding model in this test");
  };
  e.model_name = [] { return std::string("test-model"); };
  e.max_chunk_chars = [max_chunk_chars] { return max_chunk_chars; };
  return e;
}

}  // namespace orv::testing
