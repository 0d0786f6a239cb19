// The skill-run kind: one learned skill run by the gateway as a chat turn,
// graded from the gateway's answer (tool use, delivery, citations), and the
// pieces of it that other gateway turns share (the run-state block,
// reading the answer).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::db {
class Database;
}

namespace orv::scheduler {

struct SkillRunPayload {
  std::int64_t skill_id = 0;
  std::string conversation_id;
};

// {"skill_id": integer, "conversation_id": string}; nothing for anything else.
std::optional<SkillRunPayload> parse_skill_run_payload(std::string_view payload);

// The payload's "deliver" when, trimmed, it is 1 to 20 lower-case ASCII
// letters; otherwise nothing.
std::optional<std::string> skill_run_deliver(std::string_view payload);

// The task's previous run as a "<run_state>" block for the next turn, held
// to 3000 characters; nothing without a stored report.
std::optional<std::string> run_state_block(db::Database& core, std::int64_t task_id);

// The answer's "response" when it is a string.
std::optional<std::string> answer_response_text(const nlohmann::json& answer);
// Its byte length, when it is a string.
std::optional<std::int64_t> answer_response_chars(const nlohmann::json& answer);
// True for an array holding a string that ends in "entities_lookup".
bool names_entities_lookup(const nlohmann::json& value);

}  // namespace orv::scheduler
