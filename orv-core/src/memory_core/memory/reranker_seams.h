// Seams of the reranker for tests: what builds the model when the slot
// loads, and a way back to a process that has loaded nothing. Production
// code never calls these. Not safe while another thread reranks.
#pragma once

#include <functional>

#include "memory/model_loader.h"

namespace orv::memory::search {

using CrossEncoderLoader = ModelLoader<embed_runner::CrossEncoder>;

// Replaces the loader; an empty function restores the runner's own.
void set_cross_encoder_loader(CrossEncoderLoader loader);

// Whether a background load thread runs.
bool reranker_loading();

// Empties the slot and forgets the failure, the last use, background mode
// and the once-per-process notices. Wait for `reranker_loading` to clear
// first.
void reset_reranker_for_testing();

}  // namespace orv::memory::search
