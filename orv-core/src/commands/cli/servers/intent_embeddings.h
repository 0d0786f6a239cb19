// The verbs that keep the semantic router's `intent_embeddings` table:
// `intent-search` (the table searched by meaning), `backfill-intents` (every
// active server's tools embedded anew), `add-synthetics` (curated phrasings
// from a file) and `routing-reset` (learned feedback forgotten).
//
// Every verb prints to standard output and runs on the caller's thread.
// Embedding failures are reported in the output, never as the verb's error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

// The query's best matches (floor 0.3, at most max(top_k, 1)); without a
// model it prints "embed failed: …" (or the JSON error form) and succeeds.
Status intent_search(db::Database& db, std::string_view query, std::size_t top_k, bool json);

// A dry run unless `apply`. Only listing the active servers can fail.
Status backfill_intents(db::Database& db, bool apply, bool skills, const std::optional<std::string>& server);

// Fails only when the file cannot be read ("read {file}: …") or is not a
// JSON array ("parse {file}: …").
Status add_synthetics(db::Database& db, std::string_view file);

// "all" forgets every learned row, any other text that query's rows. A
// database error is the verb's error (the entry's "Error: " line, exit 1).
Status routing_reset(db::Database& db, std::string_view query);

}  // namespace orv::cli::servers
