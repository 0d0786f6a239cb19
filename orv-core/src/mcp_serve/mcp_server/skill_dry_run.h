// The dry run of a console skill just written: the gateway runs it once
// without delivering anything, and its reply becomes one note for the
// creator's answer. Never fails: every outcome is a note or no note.
//
// Blocking (one HTTP exchange, bounded by ORV_SKILL_DRYRUN_TIMEOUT_SECS,
// 600 s by default); thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::mcp_server {

// POSTs {"conversationId","dryRun":true,"skillId"} to the gateway's
// /chat/skill-fire (with X-Scheduler-Secret when ORV_GATEWAY_SCHEDULER_SECRET
// is set) and reads the reply with dry_run_note. No note when the request
// cannot be sent or times out.
std::optional<std::string> skill_dry_run(std::string_view conversation_id, std::int64_t skill_id);

// The note of a reply: a status outside 200-299 names the status; a body
// that is not JSON gives none; a string "error" is a refusal; else the
// "response" text (empty when blank: the warning) and the count of
// "toolsCalled", with a preview of the first 400 characters.
std::optional<std::string> dry_run_note(long status, std::string_view body);

}  // namespace orv::mcp_server
