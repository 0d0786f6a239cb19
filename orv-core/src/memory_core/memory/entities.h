// Entity aliases for query expansion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::sqlite {
class Connection;
}

namespace orv::memory::entities {

// Up to `limit` distinct alias texts of the entities the query names. No
// entity layer exists yet, so there are none; ORV_MEMORY_ENTITY_EXPANSION
// "no" switches expansion off.
std::vector<std::string> expand_query(sqlite::Connection& conn, std::string_view query,
                                      std::size_t limit);

}  // namespace orv::memory::entities
