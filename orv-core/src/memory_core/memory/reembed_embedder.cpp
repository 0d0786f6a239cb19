// The passes' link to the process's embedding models, apart from the passes
// so that a program handing in its own embedder does not carry them.
#include "memory/reembed.h"

namespace orv::memory::reembed {

PassOptions::PassOptions() : embedder(sync::default_embedder()) {}

}  // namespace orv::memory::reembed
