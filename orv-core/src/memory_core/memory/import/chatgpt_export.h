// Importing a ChatGPT data export (the .zip or the folder it was extracted
// to): its conversation files ("conversations.json" or the numbered
// "conversations-NNN.json" shards) hold trees of message nodes; each
// conversation keeps the one branch that ends at its current node and goes
// to the gateway database. Nothing of the export is written as a memory
// file. Blocking, on the calling thread; the pure routines are thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "memory/import/conversation.h"
#include "memory/import/import_report.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import {

// True for "conversations.json" and for names that begin with
// "conversations-" and end with ".json", ASCII letters compared without
// case. Nothing or an empty name is false.
bool is_conversation_shard(std::optional<std::string_view> name);

// "YYYY-MM-DD HH:MM:SS" (UTC) of a JSON number of Unix seconds greater than
// 0, its fraction dropped (values past the signed 64-bit range saturate).
// Nothing for 0, a negative number, a non-number, or an instant past the
// last second of the year 9999.
std::optional<std::string> unix_time_text(const nlohmann::json& value);

// The conversation of one export element, along the branch from the root
// to `current_node` (or, when that is no node, to the deepest leaf; equal
// depths: the first key). Only user and assistant turns with a non-blank
// text are kept. Nothing when `mapping` is not an object, no start node is
// found or no turn is kept. Walks stop after 100000 steps, so a `parent`
// cycle ends.
std::optional<ImportedConversation> chatgpt_conversation(const nlohmann::json& conversation);

// Imports the export at `export_path` into the gateway database at
// `gateway_db`: every conversation of every shard (shards in byte order of
// their names), stored as "import:chatgpt:<id>". A real run records the
// job as running after the whole export was read and finishes it
// "extracting" (conversations stored) or "done"; a dry run only counts.
// Errors: "export path does not exist: {path}", "expected a .zip export or
// an extracted directory: {path}", "no conversations*.json found — is this
// a ChatGPT export? (expected conversations-000.json … or a legacy
// conversations.json)", "parse a conversations shard" over the parser's
// error, the size limits' errors (a shard over the file limit, an export
// over the total, an archive over the entry limit), and the archive's,
// job's and gateway store's errors.
Result<ImportReport> import_chatgpt_export(db::Database& db, const std::filesystem::path& gateway_db,
                                           const std::filesystem::path& export_path, bool dry_run);

}  // namespace orv::memory::import
