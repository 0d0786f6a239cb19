// Batch lookups of facts the search legs do not carry, one statement for a
// whole candidate list: each chunk's importance and its source reference.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.h"

namespace orv::memory::search {

// Stored importance, else 8 pinned, 7 for PREF/DECISION/USER/IDENTITY, else 4.
// Unknown ids are absent; a statement that cannot be built gives an empty map.
std::unordered_map<std::string, std::int64_t> chunk_importance(db::Connection& conn,
                                                               const std::vector<std::string>& ids);

// Non-empty source references only; same failure rules as chunk_importance.
std::unordered_map<std::string, std::string> source_refs(db::Connection& conn,
                                                         const std::vector<std::string>& ids);

// "?,?,…,?" with one mark per value.
std::string placeholders(std::size_t count);

}  // namespace orv::memory::search
