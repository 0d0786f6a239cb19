// Keep tests, conversions and the relevance order of registry search results.
#include "server_discovery/ranking.h"

#include "util/json_instances.h"

namespace orv::server_discovery {

bool matches_official_server(const OfficialRegistryServer&, std::string_view,
                             std::span<const std::string>) {
  return false;
}

// Returns a default-constructed entry. No field of the argument reaches the result.
RegistryEntry from_official_server(OfficialRegistryServer) { return {}; }

PublicListEntry public_list_entry(std::string_view, const nlohmann::json&) { return {}; }

bool matches_public_entry(const PublicListEntry&, std::string_view, std::span<const std::string>) {
  return false;
}

RegistryEntry from_public_entry(PublicListEntry, std::string_view) { return {}; }

bool matches_catalog_entry(const RegistryEntry&, std::string_view, std::span<const std::string>) {
  return false;
}

// The result is an empty list whatever the query.
std::vector<std::string> expand_query_terms(std::string_view) { return {}; }

float relevance_score(const RegistryEntry&, std::string_view) { return 0; }

// Leaves the vector as it was passed in: its length, its order and any equal neighbours stay the
// same.
void remove_adjacent_duplicates(std::vector<RegistryEntry>&) {}

void sort_by_relevance(std::vector<RegistryEntry>&, std::string_view) {}

}  // namespace orv::server_discovery
