// Committing the process's ONNX Runtime environment with its global pool.
#include "memory/embed_state.h"

namespace orv::memory::embeddings::detail {

OrtEnvCommit commit_global_ort_env(unsigned /*intra_threads*/) {
  return {OrtEnvCommit::Kind::Failed, "the ONNX Runtime binding is not part of this build"};
}

}  // namespace orv::memory::embeddings::detail
