// Workflow state capture from a query's output: the actions file, then the
// single inline block, then the numbered blocks.
#include "brain_loader/workflow_capture.h"

#include <re2/re2.h>

#include <iostream>

#include "brain_loader/readers.h"

namespace orv::brain_loader {

namespace wf = ::orv::workflow;

namespace {

const re2::RE2& skill_header_pattern() {
  static const re2::RE2 pattern(R"((?i)# SKILL:\s*(\S+))");
  return pattern;
}

// Tells "no block" from "a block that yields no stopping point": only the
// first continues to the numbered blocks.
bool has_single_block(std::string_view text) {
  // The colon directly after AGENT_ACTIONS keeps numbered blocks such as "AGENT_ACTIONS_1:" from
  // matching.
  static const re2::RE2 pattern(R"((?s)<!--\s*AGENT_ACTIONS:\s*([\s\S]*?)\s*-->)");
  return re2::RE2::PartialMatch(text, pattern);
}

void warn(const std::string& line) { std::cerr << line << "\n"; }

// The multi-phase state's menu replaces the raw blocks; the state is saved
// after the output is settled, so a failed save still leaves the menu.
Status capture_multi_phase(std::string& output, const std::string& skill, std::string_view topic,
                           std::vector<wf::StoppingPoint> points) {
  // `points` is moved into the state, so the lines below read the stopping points from there. They
  // use front(), so the list must not be empty; both callers pass at least two points.
  auto state = wf::MultiPhaseState::new_(skill, std::string(topic), std::move(points));
  const auto resolved = wf::resolve_current_step(state);
  // The title comes from the resolved step when there is one, else from the first stopping point.
  // The options shown are those of the first point in either case.
  const std::string& title = resolved ? resolved->title : state.stopping_points.front().title;
  const std::string menu = wf::format_options(title, state.stopping_points.front().options);
  // Cuts from the first action block to the end, so text after the block goes too. Points from an
  // actions file may come with an output that has no block; then the menu is simply appended.
  if (const auto at = workflow::has_agent_actions(output)) output.resize(*at);
  output += menu;
  return state.save();
}

}  // namespace

std::string detect_skill_name(std::string_view output) {
  std::string name;
  if (re2::RE2::PartialMatch(output, skill_header_pattern(), &name)) return name;
  return "detected";
}

bool plain_skill_name(std::string_view name) {
  // Refusing a leading dot rules out "." and ".." as well as hidden names.
  if (name.empty() || name.front() == '.') return false;
  for (unsigned char c : name) {
    // Plain ASCII ranges, so the locale has no say. The bytes of a non-ASCII letter are 0x80 or
    // more and fail.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void capture_workflow_state(std::string& output, std::string_view topic, db::Database* db) {
  ActionsLookup lookup =
      [db](std::string_view skill) -> std::optional<std::vector<wf::StoppingPoint>> {
    // Without a database the lookup answers "none", and the blocks in the output decide.
    if (!db) return std::nullopt;
    return wf::find_actions_file(skill, *db);
  };
  capture_workflow_state(output, topic, lookup);
}

void capture_workflow_state(std::string& output, std::string_view topic,
                            const ActionsLookup& lookup) {
  // Read before anything else, while the output is still as it came. The first source that gives
  // stopping points then wins and ends the function: file, inline block, numbered blocks.
  const std::string skill = detect_skill_name(output);

  // A name from a tool's answer must not steer the lookup to another folder.
  std::optional<std::vector<wf::StoppingPoint>> from_file;
  // `lookup` may be an empty function, and calling one would throw.
  if (plain_skill_name(skill) && lookup) from_file = lookup(skill);
  if (from_file && from_file->size() >= 2) {
    // Counted now, because the vector is moved away before the message is built.
    const std::size_t count = from_file->size();
    if (auto saved = capture_multi_phase(output, skill, topic, std::move(*from_file)); saved) {
      debug_note("[Workflow] saved multi-phase state from actions.json for skill '" + skill +
                 "' (" + std::to_string(count) + " stopping points)");
    } else {
      warn("[Workflow] WARNING: failed to save multi-phase state for skill '" + skill +
           "' — the next turn will lose stopping-point progress: " + saved.error().chain());
    }
    // Returns after a failed save too: once the file has given points, the inline blocks are not
    // tried.
    return;
  }
  if (from_file && from_file->size() == 1) {
    // One stopping point needs no phases, so just its options are kept and the output stays
    // untouched.
    auto state =
        wf::WorkflowState::new_(skill, std::string(topic), std::move(from_file->front().options));
    if (auto saved = state.save(); saved) {
      debug_note("[Workflow] saved single-phase state from actions.json for skill '" + skill + "'");
    } else {
      warn("[Workflow] WARNING: failed to save single-phase state for skill '" + skill +
           "': " + saved.error().chain());
    }
    return;
  }

  // An actions file with an empty list arrives here just like a missing one.
  if (auto inline_points = wf::parse_agent_actions(output);
      inline_points && !inline_points->empty()) {
    if (inline_points->size() >= 2) {
      const std::size_t count = inline_points->size();
      if (auto saved = capture_multi_phase(output, skill, topic, std::move(*inline_points));
          saved) {
        debug_note("[Workflow] saved multi-phase state for skill '" + skill + "' (" +
                   std::to_string(count) + " stopping points)");
      } else {
        warn("[Workflow] WARNING: failed to save multi-phase state for skill '" + skill +
             "': " + saved.error().chain());
      }
      return;
    }
    auto state = wf::WorkflowState::new_(skill, std::string(topic),
                                         std::move(inline_points->front().options));
    if (auto saved = state.save(); saved) {
      debug_note("[Workflow] saved unified state for skill '" + skill + "'");
    } else {
      warn("[Workflow] WARNING: failed to save unified state for skill '" + skill +
           "': " + saved.error().chain());
    }
    return;
  } else if (has_single_block(output)) {
    return;
  }

  auto numbered = wf::parse_numbered_agent_actions(output);
  if (!numbered || numbered->empty()) return;
  // Numbered blocks carry options without a stopping point around them, so the parsed set goes
  // into the state as it is.
  auto state = wf::WorkflowState::new_(skill, std::string(topic), std::move(*numbered));
  if (auto saved = state.save(); saved) {
    debug_note("[Workflow] saved legacy state for skill '" + skill + "'");
  } else {
    warn("[Workflow] WARNING: failed to save legacy state for skill '" + skill +
         "': " + saved.error().chain());
  }
}

}  // namespace orv::brain_loader
