// The session objects of the conversation export.
#include "db/conversation_export.h"

#include <nlohmann/json.hpp>

namespace orv::db {

nlohmann::json conversation_export_object(const ConversationSession& session) {
  // The default nlohmann object sorts its keys, so dump() puts end_time first whatever the order
  // of these assignments.
  nlohmann::json out = nlohmann::json::object();
  out["session_id"] = session.session_id;
  out["start_time"] = session.start_time;
  out["session_type"] = session.session_type;
  // Both arms are wrapped so that the conditional has one type. An empty text is a present value
  // and comes out as "", not null.
  out["user_id"] = session.user_id ? nlohmann::json(*session.user_id) : nlohmann::json(nullptr);
  out["end_time"] = session.end_time ? nlohmann::json(*session.end_time) : nlohmann::json(nullptr);
  out["total_interactions"] = session.total_interactions;
  out["total_execution_time_ms"] = session.total_execution_time_ms;
  return out;
}

nlohmann::json conversation_export_objects(const std::vector<ConversationSession>& sessions) {
  // Starting from array() makes an empty input dump as [] instead of null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& session : sessions) out.push_back(conversation_export_object(session));
  return out;
}

}  // namespace orv::db
