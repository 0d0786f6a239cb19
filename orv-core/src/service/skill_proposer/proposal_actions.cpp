/*
 * Turns the steps of a recurring ask into one JSON document. build_proposal_actions first divides
 * the steps by is_read_only_tool. If none changes anything, the document copies the arguments
 * unaltered and ends in a menu to repeat the run. Otherwise the steps pass through step_to_json,
 * which swaps slot arguments for variables, and the slots become text questions that capture those
 * same variables. slot_var_name supplies the name on both sides, so placeholder and captured
 * answer agree.
 */
#include "skill_proposer/proposal_actions.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>

#include "skill_proposer/time_rules.h"
#include "skill_proposer/varying_args.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

using nlohmann::json;

// The question asked for a per-run value, by its argument name.
std::string_view slot_question(std::string_view arg) {
  // Lower-casing makes "Chat_ID" ask like "chat_id". The whole name is compared, so "amounts"
  // falls through to the recipient question.
  const std::string name = util::to_lower(arg);
  if (name == "price" || name == "amount" || name == "quantity") return "How much?";
  if (name == "channel" || name == "chat_id" || name == "channel_id") return "Which channel or chat?";
  return "Who should it go to?";
}

json menu_option(std::string_view label, json steps) {
  return {{"label", label}, {"vars", json::object()}, {"steps", std::move(steps)}};
}

json plain_step(const TrajectoryStep& step) {
  return {{"server", step.server}, {"tool", step.tool}, {"args", step.args}};
}

}  // namespace

json step_to_json(const TrajectoryStep& step, std::span<const SlotArgument> slots) {
  json object = plain_step(step);
  json& args = object["args"];
  if (!args.is_object()) return object;
  // Server and tool must both match, so the same argument name on another tool keeps its recorded
  // value.
  for (const SlotArgument& slot : slots) {
    if (slot.server != step.server || slot.tool != step.tool) continue;
    // A doubled brace is fmt's escape for a single one, so the result has two braces on each side,
    // as in {{SLOT_TO}}.
    if (const auto member = args.find(slot.arg); member != args.end())
      *member = fmt::format("{{{{{}}}}}", slot_var_name(slot.arg));
  }
  return object;
}

ProposalActions build_proposal_actions(std::span<const TrajectoryStep> steps,
                                       std::span<const SlotArgument> slots) {
  std::vector<const TrajectoryStep*> reading;
  std::vector<const TrajectoryStep*> changing;
  for (const TrajectoryStep& step : steps)
    (is_read_only_tool(step.tool) ? reading : changing).push_back(&step);

  ProposalActions out;
  if (changing.empty()) {
    json all = json::array();
    // plain_step leaves the recorded values in place: this form asks no questions, so a
    // placeholder would get no answer.
    for (const TrajectoryStep& step : steps) all.push_back(plain_step(step));
    // `all` is copied into the menu option here and moved into initial_steps afterwards; the
    // reverse order would leave "Run again" without steps.
    json stop = {{"id", 1U},
                 {"title", "Run complete"},
                 {"type", "menu"},
                 {"options",
                  {{"1", menu_option("Run again", all)}, {"2", menu_option("Done", json::array())}}}};
    out.document = {{"schema_version", "1.0"},
                    {"initial_steps", std::move(all)},
                    {"stopping_points", json::array({std::move(stop)})}};
    return out;
  }

  json initial = json::array();
  for (const TrajectoryStep* step : reading) initial.push_back(step_to_json(*step, slots));
  json approved = json::array();
  std::string summary;
  for (const TrajectoryStep* step : changing) {
    approved.push_back(step_to_json(*step, slots));
    if (!summary.empty()) summary += ", then ";
    summary += fmt::format("{}.{}", step->server, step->tool);
  }

  json stops = json::array();
  std::set<std::string> seen;
  for (const SlotArgument& slot : slots) {
    std::string name = slot_var_name(slot.arg);
    // "To" and "to" both give SLOT_TO; the first slot asks and later ones are dropped.
    if (!seen.insert(name).second) continue;
    // size() is read before the push, so ids count up from 1 and a skipped duplicate leaves no
    // gap.
    stops.push_back({{"id", stops.size() + 1},
                     {"title", slot_question(slot.arg)},
                     {"type", "text_input"},
                     {"capture_as", std::move(name)},
                     {"options", json::object()}});
  }
  // Pushed last, so the approval follows every question; after eight questions its id is 9.
  stops.push_back({{"id", stops.size() + 1},
                   {"title", fmt::format("Ready to do this: {}. Go ahead?", summary)},
                   {"type", "menu"},
                   {"approval_stop", true},
                   {"options",
                    {{"1", menu_option("Yes, do it", std::move(approved))},
                     {"2", menu_option("No, stop here", json::array())}}}});

  out.document = {{"schema_version", "1.0"},
                  {"initial_steps", std::move(initial)},
                  {"stopping_points", std::move(stops)}};
  out.has_actions = true;
  return out;
}

}  // namespace orv::skill_proposer
