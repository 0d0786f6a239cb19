/*
 * Turns a chain of recorded turns into one replayable JSON document of steps and stopping points.
 * Values carried from one turn to the next are linked first, because a producing step must know
 * its captures when it is written out. Each step's arguments then get time placeholders, carry
 * variables and slots, in that order, and the step goes to the initial list if its tool only
 * reads, or to the changing list otherwise. Changing steps are placed behind an approval menu,
 * after one question for each slot; without any, a closing menu offers to run the initial steps
 * again.
 */
#include "skill_proposer/step_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "skill_proposer/time_rules.h"
#include "skill_proposer/varying_args.h"

namespace orv::skill_proposer {

namespace {

using nlohmann::json;

constexpr std::string_view kSlotPrefix = "{{SLOT_";
constexpr std::string_view kSlotQuestion = "Who should it go to?";

// A value produced by one step of a turn and named for the turn after it.
struct CarryCapture {
  // The bare name, such as CARRY_1; the braces are added only in the binding's replacement.
  std::string name;
  // Position within the producing turn's own steps, not within the initial or changing list where
  // the step ends up.
  std::size_t step_index = 0;
  std::string path;
};

// A literal of a turn's arguments and the variable that replaces it.
struct CarryBinding {
  // Not empty, since link_carried_values skips empty values; replace_all depends on that.
  std::string value;
  std::string replacement;
};

// Captures belong to the turn that produces the values and bindings to the turn that uses them, so
// one link writes to two neighbouring entries.
struct TurnCarries {
  std::vector<CarryCapture> captures;
  std::vector<CarryBinding> bindings;
};

// Links every carried value of turns 2.. to the first step of the turn
// before with its server and tool; numbering runs across the chain. An
// empty value is left out: replacing "" would put the variable between
// every character of every text.
std::vector<TurnCarries> link_carried_values(std::span<const ReplayableTurn> chain) {
  // One entry for each turn, even if it stays empty, so build_steps can index it with the turn's
  // own position.
  std::vector<TurnCarries> carries(chain.size());
  std::size_t counter = 0;
  for (std::size_t t = 1; t < chain.size(); ++t) {
    const std::vector<TrajectoryStep>& previous = chain[t - 1].steps;
    for (const CarriedValue& carried : chain[t].carried) {
      if (carried.value.empty()) continue;
      const auto producer = std::find_if(previous.begin(), previous.end(), [&](const TrajectoryStep& s) {
        return s.server == carried.server && s.tool == carried.tool;
      });
      // Without a producing step the value stays in the arguments as the recorded literal. The
      // counter has not moved yet, so the numbering keeps no gap.
      if (producer == previous.end()) continue;
      std::string name = fmt::format("CARRY_{}", ++counter);
      carries[t - 1].captures.push_back(
          {name, static_cast<std::size_t>(producer - previous.begin()), carried.path});
      // In a fmt string a doubled brace prints one brace, so five on each side give {{CARRY_1}}.
      carries[t].bindings.push_back({carried.value, fmt::format("{{{{{}}}}}", name)});
    }
  }
  return carries;
}

// Inserted text is not searched again, so a replacement that contains the value cannot loop. The
// value must not be empty: the search would find it at the same place forever.
std::string replace_all(std::string_view text, std::string_view value, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + value.size();
  }
  out.append(text.substr(from));
  return out;
}

// Replaces the bound literal inside every text at any depth; keys stay.
void apply_binding(json& value, const CarryBinding& binding) {
  // Numbers and booleans are left alone, even when they would print the same as the bound value.
  // Part of a text is enough: with the value "42", "ticket 42" becomes "ticket {{CARRY_1}}".
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find(binding.value) != std::string::npos)
      value = replace_all(text, binding.value, binding.replacement);
  } else if (value.is_array() || value.is_object()) {
    for (json& item : value) apply_binding(item, binding);
  }
}

// Slots of this step's server and tool whose top-level value is a text not
// already holding a variable.
void apply_slots(json& args, const TrajectoryStep& step, std::span<const SlotArgument> slots) {
  for (const SlotArgument& slot : slots) {
    if (slot.server != step.server || slot.tool != step.tool) continue;
    const auto member = args.find(slot.arg);
    if (member == args.end() || !member->is_string()) continue;
    // Keeps a carry variable set earlier from being overwritten by a question to the person.
    // Otherwise the slot takes the place of the whole text.
    if (member->get_ref<const std::string&>().find("{{") != std::string::npos) continue;
    *member = fmt::format("{{{{{}}}}}", slot_var_name(slot.arg));
  }
}

// The view points into the object's own string, so the object must outlive it unchanged. A missing
// or non-text member gives an empty view.
std::string_view text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
}

// Takes the braces off, so {{SLOT_X}} is captured as SLOT_X, the name that the arguments refer to.
std::string slot_capture_name(std::string_view text) {
  while (text.starts_with("{{")) text.remove_prefix(2);
  while (text.ends_with("}}")) text.remove_suffix(2);
  return std::string(text);
}

json menu_option(std::string_view label, json steps) {
  return {{"label", label}, {"vars", json::object()}, {"steps", std::move(steps)}};
}

// One question per distinct {{SLOT_...}} text among the changing steps'
// top-level argument values, keys visited in ascending order.
void append_text_inputs(const json& changing, json& stops) {
  std::set<std::string> seen;
  for (const json& step : changing) {
    const auto args = step.find("args");
    if (args == step.end() || !args->is_object()) continue;
    for (const json& value : *args) {
      if (!value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      if (text.size() < kSlotPrefix.size() || !text.starts_with(kSlotPrefix)) continue;
      // The same slot in two steps is asked once, and its one answer serves both.
      if (!seen.insert(text).second) continue;
      // The id is the array's size plus one, so ids run from 1 without gaps as long as stops are
      // only appended.
      stops.push_back({{"id", stops.size() + 1},
                       {"title", kSlotQuestion},
                       {"type", "text_input"},
                       {"capture_as", slot_capture_name(text)},
                       {"options", json::object()}});
    }
  }
}

}  // namespace

// Only the turn's first step decides the label. Server names are compared exactly; an unlisted one
// is shown with its hyphens as spaces, so "my-server" reads "my server".
std::string turn_label(const TrajectoryStep& first_step) {
  const std::string& server = first_step.server;
  const bool read_only = is_read_only_tool(first_step.tool);
  if (server == "gmail" || server == "qo-gmail") return read_only ? "your email" : "a note by email";
  if (server == "slack") return read_only ? "Slack" : "a Slack message";
  if (server == "calendar" || server == "google-calendar" || server == "ms365-calendar")
    return "your calendar";
  if (server == "google-docs" || server == "google-drive" || server == "google-workspace")
    return "the doc";
  std::string label = server;
  std::replace(label.begin(), label.end(), '-', ' ');
  return label;
}

BuiltSteps build_steps(std::span<const ReplayableTurn> chain, std::span<const SlotArgument> slots) {
  const std::vector<TurnCarries> carries = link_carried_values(chain);
  BuiltSteps built;
  json initial = json::array();
  json changing = json::array();

  for (std::size_t t = 0; t < chain.size(); ++t) {
    const std::vector<TrajectoryStep>& steps = chain[t].steps;
    // A turn without steps adds no label, so labels can be fewer than turns and must not be
    // indexed by turn.
    if (!steps.empty()) built.labels.push_back(turn_label(steps.front()));
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const TrajectoryStep& step = steps[k];
      json args = replace_times_with_placeholders(step.args);
      // Bindings come before slots because apply_slots skips texts that already hold a variable.
      // In the other order a slot would replace the carried literal before it could be linked.
      for (const CarryBinding& binding : carries[t].bindings) apply_binding(args, binding);
      const bool read_only = is_read_only_tool(step.tool);
      // Slots are left out of read-only steps because append_text_inputs looks only at the
      // changing ones: a slot here would have no question to fill it.
      if (args.is_object() && !read_only) apply_slots(args, step, slots);

      json object = {{"server", step.server}, {"tool", step.tool}, {"args", std::move(args)}};
      json capture = json::object();
      // One step can feed several carries, each under its own name; steps that feed none get
      // neither of the two keys below.
      for (const CarryCapture& c : carries[t].captures)
        if (c.step_index == k) capture[c.name] = c.path;
      if (!capture.empty()) {
        object["capture"] = std::move(capture);
        object["stop_if_empty"] = true;
      }
      (read_only ? initial : changing).push_back(std::move(object));
    }
  }

  json stops = json::array();
  // Must run before the menu is added: with two slots the questions take ids 1 and 2 and the
  // approval menu takes 3.
  append_text_inputs(changing, stops);
  if (!changing.empty()) {
    std::string summary;
    for (const json& step : changing) {
      if (!summary.empty()) summary += ", then ";
      summary += fmt::format("{}.{}", text_member(step, "server"), text_member(step, "tool"));
    }
    // The changing steps are listed only under option 1, not among the initial steps, and option 2
    // holds an empty list. They are copied, not moved, because has_actions still reads the list
    // below.
    stops.push_back({{"id", stops.size() + 1},
                     {"title", fmt::format("Ready to do this: {}. Go ahead?", summary)},
                     {"type", "menu"},
                     {"approval_stop", true},
                     {"options",
                      {{"1", menu_option("Yes, do it", changing)},
                       {"2", menu_option("No, stop here", json::array())}}}});
  } else {
    // The id can be fixed at 1, since no changing steps means no questions were added. The initial
    // steps are copied here because they are moved into the document afterwards.
    stops.push_back({{"id", 1U},
                     {"title", "Run complete"},
                     {"type", "menu"},
                     {"options",
                      {{"1", menu_option("Run again", initial)},
                       {"2", menu_option("Done", json::array())}}}});
  }

  built.has_actions = !changing.empty();
  built.actions = {{"schema_version", "1.0"},
                   {"initial_steps", std::move(initial)},
                   {"stopping_points", std::move(stops)}};
  return built;
}

}  // namespace orv::skill_proposer
