// Seams of the embedding slots for tests: what builds a model when a slot
// loads, and a way back to a process that has loaded nothing. Production
// code never calls these. Not safe while another thread embeds.
#pragma once

#include <functional>
#include <string>

#include "memory/model_loader.h"

namespace orv::memory::embeddings {

using EmbedderLoader = ModelLoader<embed_runner::TextEmbedder>;

// Replaces the loader both slots call; an empty function restores the
// runner's own (`TextEmbedder::load`).
void set_embedder_loader(EmbedderLoader loader);

// What committing the process's ONNX Runtime environment with its global
// pool came to.
struct OrtEnvCommit {
  enum class Kind {
    Committed,       // the environment now runs every session on the pool
    AlreadyPresent,  // an environment existed already; the pool was not applied
    Failed,          // the options or the environment could not be built
  };
  Kind kind = Kind::Failed;
  unsigned threads = 0;  // of the pool in effect, for Committed
  std::string error;     // for Failed
};
using OrtEnvCommitter = std::function<OrtEnvCommit(unsigned intra_threads)>;

// The committer `init_ort_env` uses in place of ONNX Runtime's; an empty
// function restores the real one.
void set_ort_env_committer(OrtEnvCommitter committer);
// Forgets the environment this process committed.
void reset_ort_env_for_testing();

// Empties both slots, forgets their failures, the last use, the stored
// choice and the once-per-process warnings, as in a fresh process.
void reset_embeddings_for_testing();

}  // namespace orv::memory::embeddings
