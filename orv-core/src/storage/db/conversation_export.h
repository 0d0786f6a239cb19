// The conversation export's object of one session: the seven columns of a
// `conversation_sessions` row as the export command writes them, keys in
// ascending byte order, times as the texts stored.
//
// Pure; safe from any thread.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/conversations.h"

namespace orv::db {

// {"end_time", "session_id", "session_type", "start_time",
// "total_execution_time_ms", "total_interactions", "user_id"}; an absent end
// time or user is null.
nlohmann::json conversation_export_object(const ConversationSession& session);

// One object per session, in the order of the rows.
nlohmann::json conversation_export_objects(const std::vector<ConversationSession>& sessions);

}  // namespace orv::db
