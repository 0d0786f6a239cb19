// The open commitments that involve an entity: the commitments lane's open
// rows of `open_loops` in orv-core.db whose counterparty names the entity,
// as the panel of its people page. Reading never fails: a missing or
// unreadable table is reported through the panel's state.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::db {
class Database;
}

namespace orv::memory::entities {

// How far the panel could be filled ("ok", "unmeasured", "unknown"), the
// items and, when not "ok", why.
struct Panel {
  std::string state;
  std::vector<nlohmann::json> items;
  std::optional<std::string> note;
  friend bool operator==(const Panel&, const Panel&) = default;
};

// Keys "state", "items" and, when present, "note".
nlohmann::ordered_json to_json(const Panel& panel);

// The open commitments (kind 'commitment', not closed; by due_at, else
// opened_at) whose `ref` party, as an alias key, is one of `full_keys`, or is
// a single word that is one of `word_keys`. Each item holds "id", "what",
// "direction", "due_text", "due_at", "opened_at" and "host". Holds the core
// database's lock while it reads.
Panel open_loops_matching(db::Database& core, const std::set<std::string>& full_keys,
                          const std::set<std::string>& word_keys);

// open_loops_matching for an entity's names (its canonical name, then its
// aliases): the alias key of every name, and the first and last words of
// every key of two words or more.
Panel loops_for_entity(db::Database& core, std::span<const std::string> names);

}  // namespace orv::memory::entities
