#include "memory/entities.h"

namespace orv::memory::entities {

// Aliases come from the entity layer's tables once that layer exists; until
// then a query names no known entity and expands to nothing.
std::vector<std::string> expand_query(sqlite::Connection& /*conn*/, std::string_view /*query*/,
                                      std::size_t /*limit*/) {
  return {};
}

}  // namespace orv::memory::entities
