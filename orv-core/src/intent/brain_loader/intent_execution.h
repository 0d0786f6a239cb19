// Running the intents a sentence matched and building its answer: one call
// per (server, tool) pair, phase by phase (the calls of a phase at once),
// then markdown for people or raw JSON lines for an AI agent, the
// conversation record of the sentence and the agent's next steps.
//
// Called from the intent stage only; blocks until every call has ended.
// Thread-safe as far as the loader is.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain_loader/intent_records.h"
#include "brain_loader/loader.h"
#include "brain_loader/records.h"
#include "util/error.h"

namespace orv::brain_loader {

// Runs `matches` (non-empty, after the help-skill filter) and answers. A
// failing tool is a piece of the answer, not an error; the run fails only
// when the parameter engine's lock cannot be taken. `start` is the intent
// stage's start instant (the reported time counts from it); `session_id`
// is the sentence's conversation session (none without a recorder), which
// this records into and closes.
Result<BrainLoader::IntentAnswer> execute_matched_intents(
    BrainLoader& loader, std::string_view query, bool json_mode, std::vector<IntentMatch> matches,
    const ExecutionContextPtr& context, const std::optional<std::string>& session_id,
    std::chrono::steady_clock::time_point start);

// The id when present, else "qo_session_" and today's UTC date as %Y%m%d.
std::string session_id_or_default(const std::optional<std::string>& session_id);

// "{keyword} → {server}::{tool} (priority: {priority})"; none without a row.
std::optional<std::string> format_mapping_line(const std::optional<IntentMappingRow>& row);

}  // namespace orv::brain_loader
