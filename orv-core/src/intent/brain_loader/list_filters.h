// Small filters over lists that other parts of the system call: intent
// mappings picked by a word in their server name (the intent listing) and
// document cards dropped by id. (The text items of a tool result are
// workflow::content_texts.)
//
// Pure; nothing here fails or changes its input except drop_cards_in_set,
// which works in place. Thread-safe.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "brain_loader/intent_records.h"

namespace orv::memory::cards {
struct CardHit;
}

namespace orv::brain_loader {

// The mappings whose server name contains the word, in input order. The
// test is case-sensitive: "Docker" is no docker server.
std::vector<const IntentMappingRow*> mappings_with_docker_servers(
    const std::vector<IntentMappingRow>& mappings);
// "browser" or "chrome".
std::vector<const IntentMappingRow*> mappings_with_browser_servers(
    const std::vector<IntentMappingRow>& mappings);
std::vector<const IntentMappingRow*> mappings_with_monitor_servers(
    const std::vector<IntentMappingRow>& mappings);

// Removes every card whose id is in `ids`, keeping the others in order.
void drop_cards_in_set(std::vector<memory::cards::CardHit>& cards,
                       const std::set<std::int64_t>& ids);

}  // namespace orv::brain_loader
