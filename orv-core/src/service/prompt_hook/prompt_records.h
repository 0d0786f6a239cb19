// What the prompt hook leaves behind once its context is composed: the
// hook's lanes on the turn's receipt, its events in the turn event log and
// the context file an IDE without hook support reads
// (.orv/workspace/.cursor_context.json, mode 0600). None of it changes the
// reply; failures are logged or dropped.
//
// The builders are pure; write_prompt_records touches the core database
// and the file. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt_hook/hook_host.h"
#include "records/turn_event_rows.h"
#include "util/error.h"

namespace orv::prompt_hook {

// Shared by all events of one prompt.
struct HookEventContext {
  std::string output;   // the additional context about to be returned
  std::string turn_id;  // the caller's, or "hook:<uuid>"
  std::filesystem::path root;
  std::string at;  // UTC "%Y-%m-%d %H:%M:%S"
};

// One hook event: conversation "hook:<root>", provider and source "hook",
// trust "child" exactly when a lane is given, the content hash over the
// whole output for the "hook_memory" lane and over the payload (or "")
// otherwise, the meta as compact JSON.
records::TurnEventRow hook_turn_event(const HookEventContext& context, std::int64_t seq,
                                      std::string_view kind, std::optional<std::string> lane,
                                      std::int64_t chars, std::optional<std::string> payload,
                                      const nlohmann::json& meta);

// The meta of an injection event: {"slot":"none","from":"child hook","ms":…}
// for a child (keys sorted), {"slot":"injected"} otherwise, with
// "chunk_ids" when there are any.
nlohmann::json inject_event_meta(bool child, std::int64_t ms,
                                 const std::vector<std::string>& chunk_ids);

// What the hook composed, as the records need it.
struct PromptRecordInput {
  std::optional<std::string> turn_id;
  std::optional<std::string> prompt;  // hook `prompt` when a string
  std::string output;
  std::size_t skill_chars = 0;
  std::vector<std::string> memory_ids;
  std::int64_t ms = 0;
  bool guest = false;  // the turn is a guest's (marker, or the log says so or cannot tell)
};

// The events of one prompt, in seq order: 900/901 for a caller's turn (none
// when the output is empty), 1…4 or 1…5 for the hook's own turn.
std::vector<records::TurnEventRow> prompt_turn_events(const HookEventContext& context,
                                                      const PromptRecordInput& input);

// Writes lanes and events (with a core database) and the context file.
void write_prompt_records(const HookHost& host, const PromptRecordInput& input);

// Replaces .orv/workspace/.cursor_context.json under `root` with
// {"additional_context":…}, mode 0600; the folder is not created.
Status write_context_file(const std::filesystem::path& root, std::string_view output);

// The current UTC time as "%Y-%m-%d %H:%M:%S".
std::string event_time_now();
// "hook:" and a new random version-4 UUID, lower case.
std::string new_hook_turn_id();

}  // namespace orv::prompt_hook
