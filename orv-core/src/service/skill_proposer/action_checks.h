// The checks of a skill's actions document before it may be promoted: its
// steps, the "server/tool" pairs they call, those pairs against the MCP
// catalogue, the variable names the steps define, and the count of live
// trials that answered "ok". None of them fails.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <vector>

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// Every step of the document, in order: "initial_steps", then for each
// element of "stopping_points" the "steps" of each of its "options", the
// options in ascending key order. Mistyped members are skipped.
std::vector<nlohmann::json> collect_action_steps(const nlohmann::json& doc);

// "server/tool" of each step that names both (join steps skipped, duplicates
// kept); a step that names neither and has no non-blank "prompt" appends
// "step missing server/tool: {compact step}" to `problems`.
std::vector<std::string> step_server_tools(std::span<const nlohmann::json> steps,
                                           std::vector<std::string>& problems);

// The problems of "server/tool" entries against the catalogue (an entry
// trimmed, checked once): not in that form, server not active, tool not
// found or disabled. A failed database question leaves no problem.
std::vector<std::string> check_required_servers(db::Database& db,
                                                std::span<const std::string> entries);

// Appends the keys of the step's "vars" then of its "capture" (each in
// ascending key order), then its "capture_as" text.
void step_defined_names(const nlohmann::json& value, std::vector<std::string>& names);

// How many results have "live" equal to the text "ok" exactly.
std::size_t count_live_ok(std::span<const nlohmann::json> results);

}  // namespace orv::skill_proposer
