// What kind of interaction a user's sentence is, as the conversation entries
// store it, and the conversation session open right now in a recorder.
// Pure apart from the recorder's lock; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::conversations {
class ConversationRecorder;
}

namespace orv::brain_loader {

// The values of `conversation_entries.interaction_type`, in this order.
enum class InteractionType {
  QoCommand,
  DirectToolCall,
  IntelligentQuery,
  SystemCommand,
  ErrorRecovery,
};

// The stored text: "qo_command", "direct_tool_call", "intelligent_query",
// "system_command", "error_recovery".
std::string_view interaction_type_text(InteractionType kind);

// The sentence lower-cased (Unicode tables), then the first that holds:
// begins with "qo " → QoCommand; begins with "list" or "help" →
// SystemCommand; contains "error" or "debug" → ErrorRecovery; contains
// "analyze", "what" or "how" → IntelligentQuery; else DirectToolCall. The
// "contains" tests are plain substrings ("show" holds "how").
InteractionType classify_query_kind(std::string_view query);

// A session the recorder has open now (which one, when several are, is not
// promised); none without a recorder or an open session. Callers fall back
// to the stored current session.
std::optional<std::string> active_session_id(const conversations::ConversationRecorder* recorder);

}  // namespace orv::brain_loader
