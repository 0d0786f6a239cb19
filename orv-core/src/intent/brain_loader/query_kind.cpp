// The interaction kind of a sentence and the recorder's open session.
#include "brain_loader/query_kind.h"

#include "conversations/recorder.h"
#include "util/text.h"

namespace orv::brain_loader {

std::string_view interaction_type_text(InteractionType kind) {
  switch (kind) {
    case InteractionType::QoCommand:
      return "qo_command";
    case InteractionType::DirectToolCall:
      return "direct_tool_call";
    case InteractionType::IntelligentQuery:
      return "intelligent_query";
    case InteractionType::SystemCommand:
      return "system_command";
    case InteractionType::ErrorRecovery:
      return "error_recovery";
  }
  return "direct_tool_call";
}

InteractionType classify_query_kind(std::string_view query) {
  const std::string text = util::to_lower(query);
  const std::string_view t = text;
  const auto contains = [&](std::string_view word) {
    return t.find(word) != std::string_view::npos;
  };
  if (t.starts_with("qo ")) return InteractionType::QoCommand;
  if (t.starts_with("list") || t.starts_with("help")) return InteractionType::SystemCommand;
  if (contains("error") || contains("debug")) return InteractionType::ErrorRecovery;
  if (contains("analyze") || contains("what") || contains("how"))
    return InteractionType::IntelligentQuery;
  return InteractionType::DirectToolCall;
}

std::optional<std::string> active_session_id(const conversations::ConversationRecorder* recorder) {
  if (recorder == nullptr) return std::nullopt;
  return recorder->active_session();
}

}  // namespace orv::brain_loader
