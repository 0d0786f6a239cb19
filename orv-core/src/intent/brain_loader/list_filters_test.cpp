// The list filters: mappings by server word and document cards dropped by
// id.
#include "brain_loader/list_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/rerank_rescore.h"

namespace orv::brain_loader {
namespace {

// Checks the filters on small hand-made lists, reducing rows to server names and cards to ids so
// that content and order are compared in one step.
std::vector<std::string> servers(const std::vector<const IntentMappingRow*>& rows) {
  std::vector<std::string> out;
  for (const auto* row : rows) out.push_back(row->server_name);
  return out;
}

TEST(MappingFilters, PickByACaseSensitiveWordInTheServerName) {
  // "docker-monitor" holds two of the words and must appear in both lists, since the filters do
  // not exclude each other. "Docker" must appear in none.
  const std::vector<IntentMappingRow> rows{
      {"a", "my-docker", "t", 1},       {"b", "Docker", "t", 1},
      {"c", "chrome-devtools", "t", 1}, {"d", "browser-tools", "t", 1},
      {"e", "mcp-monitor", "t", 1},     {"f", "docker-monitor", "t", 1}};
  using V = std::vector<std::string>;
  EXPECT_EQ(servers(mappings_with_docker_servers(rows)), (V{"my-docker", "docker-monitor"}));
  EXPECT_EQ(servers(mappings_with_browser_servers(rows)), (V{"chrome-devtools", "browser-tools"}));
  EXPECT_EQ(servers(mappings_with_monitor_servers(rows)), (V{"mcp-monitor", "docker-monitor"}));
  EXPECT_TRUE(mappings_with_docker_servers({}).empty());
  // The kept entries are the input's own rows, not copies.
  EXPECT_EQ(mappings_with_docker_servers(rows).front(), &rows[0]);
}

std::vector<std::int64_t> ids(const std::vector<memory::cards::CardHit>& cards) {
  std::vector<std::int64_t> out;
  for (const auto& card : cards) out.push_back(card.source_id);
  return out;
}

TEST(DropCards, RemovesCardsInTheSetKeepingOrder) {
  std::vector<memory::cards::CardHit> cards(4);
  // Gives the cards the ids 10 to 13, in order.
  for (std::int64_t i = 0; i < 4; ++i) cards[i].source_id = 10 + i;
  // Copied before anything is removed, so the empty-set case and the real one start from the same
  // four cards.
  auto untouched = cards;
  drop_cards_in_set(untouched, {});
  EXPECT_EQ(ids(untouched), (std::vector<std::int64_t>{10, 11, 12, 13}));
  // 11 and 13 go, 99 matches nothing, and 10 and 12 stay in their order.
  drop_cards_in_set(cards, {11, 13, 99});
  EXPECT_EQ(ids(cards), (std::vector<std::int64_t>{10, 12}));
}

}  // namespace
}  // namespace orv::brain_loader
