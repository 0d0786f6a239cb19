// Emptying a brain loader's cache of filled tool arguments (the parameter
// engine's, keyed by tool signature, query and schema text). The cache lives
// as long as the loader's engine, so this only matters to a process that
// keeps its loaders, and to the branch loaders sharing the engine.
//
// Thread-safe: takes the engine's lock only while the map is emptied.
#pragma once

#include <cstddef>

namespace orv::brain_loader {
class BrainLoader;
}

namespace orv::brain {

// Removes every cached argument object of the loader's engine and returns
// how many there were. With DEBUG set, says so on standard error
// ("🧹 Cache cleared - {n} entries removed").
std::size_t clear_parameter_cache(brain_loader::BrainLoader& loader);

}  // namespace orv::brain
