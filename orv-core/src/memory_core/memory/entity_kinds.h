// The kind pass of the entity layer: one capped batch of entities that were
// never classified is shown to an LLM, which says what each one is (a
// person, an organisation, ... or no name at all), and the answer is stored
// in memory_entities. An entity is offered until it is classified ('llm')
// or was in an answered batch that said nothing about it ('unjudged').
//
// The model is asked through the structured lane first and through a plain
// completion when the lane fails; the database lock is never held during
// the call. Blocks its thread for the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "memory/entity_statements.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::db {
class Database;
}

namespace orv::memory::entities {

using config::memory_config::MemoryConfig;

// Classifies up to `batch_size` unclassified entities, the most mentioned
// first; the number of kind updates executed. An answer without a usable
// verdict writes nothing, so the batch is offered again.
Result<std::uint64_t> classify_kinds(db::Database& db, const MemoryConfig& config, std::uint64_t batch_size);

// The prompt texts of a batch.
std::string kinds_user_prompt(const std::vector<KindCandidate>& batch);
std::string kinds_system_prompt();

// The batch of the daemon's entity cycle: ORV_ENTITY_KINDS_PER_CYCLE as an
// unsigned decimal (optional "+"), else 25.
std::uint64_t kinds_per_cycle();

// One kind step of the daemon's entity cycle: the pass with the cycle's
// batch, "[entity-kinds] N name(s) classified" on standard error when it
// wrote any, "[entity-kinds] non-fatal: …" when it failed. Never fails.
void run_kinds_cycle(db::Database& db, const MemoryConfig& config);

// The model's answer as JSON: the structured lane `lane` first; on any lane
// error a plain completion with the same texts, whose failure is returned
// under `failure_context`. A plain answer that does not parse is JSON null.
Result<nlohmann::json> ask_entity_model(const MemoryConfig& config, std::string_view user, std::string_view system,
                                        std::string_view lane, std::string_view failure_context);

// A plain answer read as JSON once trimmed and free of its code fence
// ("```json" and "```" openers, "```" closers); null when it does not parse.
nlohmann::json parse_plain_answer(std::string_view answer);

}  // namespace orv::memory::entities
