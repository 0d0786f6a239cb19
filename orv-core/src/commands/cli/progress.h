// The progress mark as the command layer names it; the mark itself lives in
// util/progress.h so that work below the command layer (LLM calls) can mark
// progress too.
#pragma once

#include "util/progress.h"

namespace orv::cli {

using util::last_progress_at;
using util::mark_progress;

}  // namespace orv::cli
