// Query expansion by entity aliases: the other names under which the
// entities that a search text names are known.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::sqlite {
class Connection;
}

namespace orv::memory::entities {

// Up to `limit` (at least 1) alias displays, as stored, of the entities
// whose alias keys the query's words or neighbouring word pairs hit, in
// the query's order, leaving out names the query already says. Reads only
// memory_entity_aliases through the connection's statement cache; the
// caller holds the connection. Never fails: an error shortens the list.
// ORV_MEMORY_ENTITY_EXPANSION "0", "no", "NO", "false" or "FALSE" (read at
// every call) switches expansion off.
std::vector<std::string> expand_query(sqlite::Connection& conn, std::string_view query,
                                      std::size_t limit);

}  // namespace orv::memory::entities
