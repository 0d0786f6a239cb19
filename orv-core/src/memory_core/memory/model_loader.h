// How the memory's model slots build a runner model, with the seam through
// which tests build it instead.
#pragma once

#include <functional>
#include <memory>

#include "embed_runner/embed_runner.h"
#include "util/error.h"

namespace orv::memory {

template <class Model>
using ModelLoader = std::function<Result<std::unique_ptr<Model>>(
    const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)>;

// The loader that replaces `Model::load`, one per model type; empty unless a
// test set it, before any slot is used.
template <class Model>
ModelLoader<Model>& loader_override() {
  static ModelLoader<Model> loader;
  return loader;
}

template <class Model>
Result<std::unique_ptr<Model>> load_model(const embed_runner::ModelSpec& spec,
                                          const embed_runner::LoadSettings& settings) {
  if (const auto& loader = loader_override<Model>()) return loader(spec, settings);
  return Model::load(spec, settings);
}

}  // namespace orv::memory
