// The daemon's model warm-up: loads the embedding models before the first
// request needs them.
#pragma once

#include "util/error.h"

namespace orv::daemon {

// Embeds "warmup" with the default model, then as a query when a memory
// model is configured (which loads that model). Succeeds at once without
// ONNX Runtime.
Status warm_embedding_models();

}  // namespace orv::daemon
