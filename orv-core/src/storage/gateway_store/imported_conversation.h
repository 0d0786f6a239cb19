// One conversation read from a chat export or a captured chat page, as the
// importers produce it and the gateway store writes it into gateway.db.
// The records own all their text; nothing refers back into the input.
#pragma once

#include <string>
#include <vector>

namespace orv::gateway_store {

// One turn of a conversation.
struct ImportedMessage {
  std::string role;        // exactly "user" or "assistant"
  std::string text;        // as it stood in the source, not trimmed
  std::string created_at;  // normalised time stamp, or empty when the source gives none

  bool operator==(const ImportedMessage&) const = default;
};

struct ImportedConversation {
  std::string id;          // the source's identifier, trimmed; may be empty
  std::string title;       // trimmed
  std::string started_at;  // created_at of the first kept message (may be empty)
  std::string ended_at;    // created_at of the last kept message (may be empty)
  std::vector<ImportedMessage> messages;  // the kept turns in source order

  bool operator==(const ImportedConversation&) const = default;
};

}  // namespace orv::gateway_store
