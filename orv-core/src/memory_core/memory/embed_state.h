// The process-wide state of the embedding models, shared by the files of
// memory::embeddings (embeddings.cpp, embed_choice.cpp); nothing outside
// them includes it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"

namespace orv::memory::embeddings::detail {

// One model slot. `mu` is the model lock: held for a whole load and a whole
// embedding call. `poisoned` is set when a holder failed inside the lock (an
// exception from the runner; an error result does not count); from then on
// the slot refuses every use, as the model may be half-changed. Only the
// test reset clears it. The memo has its own lock, held only to
// read or write it, so a remembered failure is answered without waiting for
// a running call.
struct EmbedSlot {
  std::mutex mu;
  bool poisoned = false;                              // guarded by mu
  std::unique_ptr<embed_runner::TextEmbedder> model;  // guarded by mu
  std::mutex memo_mu;
  std::optional<std::string> memo;  // guarded by memo_mu
};

EmbedSlot& default_slot();
EmbedSlot& memory_slot();

// Creates the ONNX Runtime environment with one global intra-op pool of
// `intra_threads` threads, spinning off, and commits it as the process's.
OrtEnvCommit commit_global_ort_env(unsigned intra_threads);

// Forgets the stored choice (tests).
void reset_choice_for_testing();

}  // namespace orv::memory::embeddings::detail
