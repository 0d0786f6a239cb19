// Writes imported conversations into the gateway console's gateway.db, where
// the gateway's extractor picks them up. The console creates and owns that
// file: this store checks that its schema is complete and never creates or
// alters a table.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_store/imported_conversation.h"
#include "util/error.h"

namespace orv::gateway_store {

struct ImportCounts {
  std::size_t conversations = 0;
  std::size_t messages = 0;

  bool operator==(const ImportCounts&) const = default;
};

// The id a conversation is stored under, before the "import:<source>:"
// prefix: its own id trimmed, or, when that is blank, "chat-" and the first
// 16 hex digits of the SHA-256 of the source name, the title and the first
// message's role and text. Only the first message counts, so a chat that
// grows keeps its id while two different chats get different ones.
std::string conversation_id(std::string_view source, const ImportedConversation& conversation);

// Stores `conversations` in the gateway.db at `gateway_db` as
// "import:<source>:<id>" with the source column "import:<source>". The file
// must exist and hold `gateway_conversations` (with `source`),
// `gateway_messages` (with `created_at`) and the full-text table
// `gateway_messages_fts` with its two triggers; otherwise nothing is
// written and the error says which piece is missing. Everything goes in one
// BEGIN IMMEDIATE transaction (waiting up to 5 seconds for the console's
// lock) and any failure rolls it all back. A conversation stored before
// under the same id is replaced with its messages.
Result<ImportCounts> import_conversations(const std::filesystem::path& gateway_db,
                                          std::string_view source,
                                          const std::vector<ImportedConversation>& conversations);

}  // namespace orv::gateway_store
