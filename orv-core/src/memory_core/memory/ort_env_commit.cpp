// Committing the process's ONNX Runtime environment with its global pool.
#include <filesystem>
#include <string>

#include "memory/embed_state.h"
#include "ort/env.h"
#include "ort/library.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::embeddings::detail {

// Opens the ONNX Runtime library at the trimmed ORT_DYLIB_PATH, or with an empty path when that is
// unset, and asks it to commit a non-spinning global pool; a failure in either step comes back as
// Failed with its error chain.
OrtEnvCommit commit_global_ort_env(unsigned intra_threads) {
  const auto setting = env::get("ORT_DYLIB_PATH");
  const std::string path(setting ? util::trim(*setting) : std::string_view{});
  auto lib = ort::Library::open(std::filesystem::path(path));
  if (!lib) return {OrtEnvCommit::Kind::Failed, 0, lib.error().chain()};
  ort::ThreadPoolSettings settings;
  settings.intra_op_threads = static_cast<int>(intra_threads);
  settings.allow_spinning = false;
  settings.thread_hooks = true;
  auto committed = ort::commit_environment(**lib, settings);
  if (!committed) return {OrtEnvCommit::Kind::Failed, 0, committed.error().chain()};
  switch (committed->outcome) {
    case ort::EnvCommit::Committed:
    // A pool committed earlier also counts as success, so the thread count comes from the result,
    // not from the request.
    case ort::EnvCommit::PoolAlreadyCommitted:
      return {
          OrtEnvCommit::Kind::Committed, static_cast<unsigned>(committed->intra_op_threads), {}};
    // Without a global pool there is no count to report, hence 0.
    case ort::EnvCommit::EnvironmentWithoutPool:
      break;
  }
  return {OrtEnvCommit::Kind::AlreadyPresent, 0, {}};
}

}  // namespace orv::memory::embeddings::detail
