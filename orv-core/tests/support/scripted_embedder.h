// Embedding models for tests that must not load a real one: a scripted
// model with one fixed vector per text (any other text fails to embed), and
// the loaders that install it, or a model that cannot be loaded at all, as
// the process's embedder. Each loader seam is taken back by reset_embedder().
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "memory/embed_seams.h"

namespace orv::testing {

class ScriptedEmbedder : public embed_runner::TextEmbedder {
 public:
  ScriptedEmbedder(std::map<std::string, std::vector<float>> vectors, std::size_t dim)
      : vectors_(std::move(vectors)), dim_(dim) {}
  Result<std::vector<std::vector<float>>> embed(std::span<const std::string> texts) override {
    std::vector<std::vector<float>> out;
    for (const auto& t : texts) {
      auto it = vectors_.find(t);
      if (it == vectors_.end()) return fail("no vector for " + t);
      out.push_back(it->second);
    }
    return out;
  }
  std::size_t dim() const override { return dim_; }
  void set_input_observer(embed_runner::InputObserver) override {}

 private:
  std::map<std::string, std::vector<float>> vectors_;
  std::size_t dim_;
};

// The scripted model becomes the embedder of the next embedding call.
inline void use_scripted_embedder(std::map<std::string, std::vector<float>> vectors, std::size_t dim) {
  memory::embeddings::reset_embeddings_for_testing();
  memory::embeddings::set_embedder_loader(
      [vectors = std::move(vectors), dim](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
          -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
        return std::make_unique<ScriptedEmbedder>(vectors, dim);
      });
}

// Every embedding call fails as a missing model does.
inline void use_no_embedding_model() {
  memory::embeddings::reset_embeddings_for_testing();
  memory::embeddings::set_embedder_loader(
      [](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
          -> Result<std::unique_ptr<embed_runner::TextEmbedder>> { return fail("no embedding model here"); });
}

// Back to the real loader.
inline void reset_embedder() {
  memory::embeddings::set_embedder_loader({});
  memory::embeddings::reset_embeddings_for_testing();
}

}  // namespace orv::testing
