// The question key cycle: tags untagged imported or captured facts, then
// asks the LLM, in one call, for questions and topic phrases for a batch of
// unkeyed items (waiting document passages before facts), embeds them in
// query space and stores them in the key store.
//
// A cycle runs on its caller's thread and blocks for the LLM and the
// embedder. The database's lock is taken for each selection, for the tag
// updates and for the key write, never while the LLM or the embedder runs.
// Log lines go to standard error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "memory/keygen_prompts.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::keygen {

using config::memory_config::MemoryConfig;

// One cycle. Skipped (zero counts, no error) when keygen is switched off or
// no LLM provider is in force. An answer that yields no entry, a failed
// completion, embedding or write is an error; then no key of the cycle is
// stored (the tags of its tag pass stay).
Result<KeygenCounts> run_keygen_cycle(db::Database& db, const MemoryConfig& config);

// Up to `limit` tagged, visible facts without a key other than a self key,
// newest first. Error context "select unkeyed chunks".
Result<std::vector<FactItem>> select_unkeyed_facts(db::Database& db, std::size_t limit);

// Up to `limit` visible document passages (not cards) without a key other
// than a self key, newest first, with their source's display name. Error
// context "select unkeyed document chunks".
Result<std::vector<DocPassage>> select_unkeyed_passages(db::Database& db, std::size_t limit);

// The tag pass: gives untagged imported or captured facts a tag through the
// "tag_classify" lane (or a plain completion). Every failure is logged and
// swallowed; a fact tagged meanwhile by someone else is left as it is.
void classify_untagged(db::Database& db, const MemoryConfig& config);

}  // namespace orv::memory::keygen
