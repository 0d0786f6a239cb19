// Stands in for the embedding runner's loaders until the runner is part of
// the build, so that the slot and memo logic can be tested through its
// loader seams. Loading through it always fails.
#include "embed_runner/embed_runner.h"

namespace orv::embed_runner {

Result<std::unique_ptr<TextEmbedder>> TextEmbedder::load(const ModelSpec&, const LoadSettings&) {
  return fail("the embedding runner is not part of this build");
}

Result<std::unique_ptr<CrossEncoder>> CrossEncoder::load(const ModelSpec&, const LoadSettings&) {
  return fail("the embedding runner is not part of this build");
}

}  // namespace orv::embed_runner
