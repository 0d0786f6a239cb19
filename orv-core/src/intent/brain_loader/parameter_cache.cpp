// Emptying the loader's parameter cache.
#include "brain_loader/parameter_cache.h"

#include <fmt/format.h>

#include <mutex>

#include "brain_loader/loader.h"
#include "parameter_engine/engine.h"
#include "project/output.h"
#include "util/env.h"

namespace orv::brain {

std::size_t clear_parameter_cache(brain_loader::BrainLoader& loader) {
  const brain_loader::SharedEnginePtr& shared = loader.parameter_engine();
  if (!shared) return 0;
  std::size_t removed = 0;
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->engine) return 0;
    removed = shared->engine->parameter_cache.size();
    shared->engine->parameter_cache.clear();
  }
  if (env::get("DEBUG").has_value())
    project::print_error_text(fmt::format("\U0001F9F9 Cache cleared - {} entries removed\n", removed));
  return removed;
}

}  // namespace orv::brain
