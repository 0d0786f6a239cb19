// Whether a tool changes something outside orv (sends, writes, spends,
// deletes), judged from its name by the built-in list of mutation verbs; the
// approval waiver a recipe can write; and the steps an approval holds only
// because they share a block with a side-effecting one. Pure; thread-safe
// (the verb list is built once, on first use).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orv::graph_recipe {

struct Recipe;

// The 33 mutation verbs of the built-in list, in list order. The first call
// parses the embedded document.
const std::vector<std::string>& mutation_verbs();

// True when the tool name (without its server) names a change outside orv:
// a piece of the ASCII-lower-cased name split at "-", "." and "_" equals a
// verb, or the name begins with a verb followed by an upper-case letter
// (ASCII or Unicode upper case), as in sendEmail or SENDER. The empty name,
// "resend", "get_user" and "send message" are not.
bool is_side_effecting(std::string_view tool_name);

// True when a sentence step among the `together:` entries, then among the
// `then:` entries, contains (ASCII lower-cased) "without asking", "don't ask"
// or "dont ask". Tool-call steps and the loop body are not looked at.
bool waives_approval(const Recipe& recipe);

// In step order, the text `id` of every step that is not a join (its "kind"
// is not the text "join") and whose "tool" is absent, not a text or not
// side-effecting. Steps without a text id are skipped; duplicates are kept.
// Over the steps an approval holds these are the bystanders the compiler's
// note names; over any steps, the read-only ones.
std::vector<std::string> held_step_ids(const std::vector<nlohmann::json>& steps);

}  // namespace orv::graph_recipe
