// Promotion of a verified self-made skill: trusted and active, audited,
// embedded, and reachable by the trigger phrases no other route holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// Makes a draft or candidate whose verify_status is "pass" trusted and
// active, writes the "promote" audit row, embeds its description and
// registers its free generated phrases at priority 40. An already trusted
// skill succeeds unchanged; a missing, deprecated or unverified one is
// refused (its line printed, then the error).
Status promote(db::Database& db, std::string_view name, std::string_view actor,
               const skills_registry::TextSink& out);

// `skill promote`: promote, then the person's own phrase (trimmed,
// lower-cased, 3 to 80 bytes) at priority 60 when it is free, then the
// "TRIGGERS: " line of the skill's routes.
Status promote_cmd(db::Database& db, std::string_view name, std::string_view actor,
                   std::optional<std::string_view> phrase, const skills_registry::TextSink& out);

// The phrases a skill is offered under: the one made from its name and,
// unless ORV_SKILL_PROPOSER_NO_LLM is "1", those the language model
// suggests; sorted by bytes, without duplicates. Never fails.
std::vector<std::string> llm_trigger_phrases(std::string_view name, std::string_view description);

// A verify status as the refusals print it: None, or Some("{status}").
std::string optional_status_text(const std::optional<std::string>& status);

}  // namespace orv::skill_proposer
