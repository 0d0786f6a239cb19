// Filters over intent mappings and document cards.
#include "brain_loader/list_filters.h"

#include "memory/rerank_rescore.h"

namespace orv::brain_loader {

namespace {

// Picks rows by a test on the server name alone and returns pointers to them in input order. The
// mapping filters differ just in the words they look for, while the card filter stands apart and
// edits its list in place.
template <class Keep>
std::vector<const IntentMappingRow*> mappings_where(const std::vector<IntentMappingRow>& mappings,
                                                    Keep keep) {
  // Points into the caller's vector, so the result is valid only while that vector lives and is
  // not resized.
  std::vector<const IntentMappingRow*> kept;
  for (const auto& mapping : mappings)
    if (keep(std::string_view(mapping.server_name))) kept.push_back(&mapping);
  return kept;
}

bool has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

std::vector<const IntentMappingRow*> mappings_with_docker_servers(
    const std::vector<IntentMappingRow>& mappings) {
  return mappings_where(mappings, [](std::string_view server) { return has(server, "docker"); });
}

std::vector<const IntentMappingRow*> mappings_with_browser_servers(
    const std::vector<IntentMappingRow>& mappings) {
  // One test with "or", so a server naming both words is still listed once.
  return mappings_where(mappings, [](std::string_view server) {
    return has(server, "browser") || has(server, "chrome");
  });
}

std::vector<const IntentMappingRow*> mappings_with_monitor_servers(
    const std::vector<IntentMappingRow>& mappings) {
  return mappings_where(mappings, [](std::string_view server) { return has(server, "monitor"); });
}

void drop_cards_in_set(std::vector<memory::cards::CardHit>& cards,
                       const std::set<std::int64_t>& ids) {
  if (ids.empty()) return;
  // Cards are compared by source_id; ids that match no card have no effect.
  std::erase_if(cards,
                [&](const memory::cards::CardHit& card) { return ids.contains(card.source_id); });
}

}  // namespace orv::brain_loader
