// Proposed automations from the autonomous draft skills.
#include "skill_proposer/from_drafts.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "skill_proposer/proposed_automation.h"
#include "skill_proposer/step_filters.h"
#include "skills_registry/registry.h"
#include "skills_registry/skills_folder.h"
#include "util/file.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

namespace {

// The actions.json beside the draft's SKILL.md; relative paths are under the
// skills folder.
std::filesystem::path actions_file(const skills_registry::AutonomousDraft& draft) {
  // Path joining drops the left side when `draft.file_path` is absolute, so a stored absolute path
  // is used as it stands.
  std::filesystem::path file = skills_registry::skills_dir() / draft.file_path;
  file.replace_filename("actions.json");
  return file;
}

// The draft's initial steps, or nothing when its actions.json cannot be read
// or parsed.
std::optional<std::vector<TrajectoryStep>> draft_steps(const skills_registry::AutonomousDraft& draft) {
  auto text = util::read_file(actions_file(draft));
  if (!text) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, and only this draft is passed
  // over.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  std::vector<nlohmann::json> elements;
  // A document without an `initial_steps` array still gives a step list, an empty one, which is
  // different from the nullopt of an unreadable file.
  if (doc.is_object()) {
    const auto initial = doc.find("initial_steps");
    if (initial != doc.end() && initial->is_array())
      elements.assign(initial->begin(), initial->end());
  }
  return steps_from_json(elements);
}

}  // namespace

Status propose_from_drafts(db::Database& db, bool dry_run, const skills_registry::TextSink& out) {
  auto drafts = skills_registry::list_autonomous_drafts(db);
  if (!drafts) return fail(drafts.error());

  std::size_t counted = 0;
  for (const auto& draft : *drafts) {
    const auto steps = draft_steps(draft);
    if (!steps) continue;
    // The 1 is the number of chats behind the proposal, and it shows up in the stored description
    // as "Proposed from 1 of your chats".
    const auto proposal = automation_from_draft(draft.name, draft.description, *steps, 1);
    if (!proposal) continue;
    const std::string chain = describe_actions(proposal->actions);
    std::string line;
    if (dry_run) {
      line = fmt::format("would propose '{}' ({}): when {}.{} has new items → {}", draft.name,
                         draft.lifecycle_state, proposal->server, proposal->tool, chain);
      ++counted;
    } else {
      // The result has three outcomes: an error, true for a new row, and false when the automation
      // already exists. An error becomes a report line and the loop goes on to the next draft. The
      // empty list means that no trajectories are named as the source.
      auto inserted = insert_proposed_automation(db, *proposal, {}, draft.name);
      if (!inserted) {
        line = fmt::format("   ⚠️  '{}': {}", draft.name, inserted.error().message());
      } else if (*inserted) {
        line = fmt::format("✅ proposed automation '{}' (disabled, from the {} skill): when {}.{} has new items → {}",
                           draft.name, draft.lifecycle_state, proposal->server, proposal->tool, chain);
        ++counted;
      } else {
        line = fmt::format("   '{}' already exists — skipped", draft.name);
      }
    }
    // A failing sink, unlike a failed insert, ends the run at once with its error.
    if (Status s = skills_registry::write_line(out, line); !s) return s;
  }
  // Skipped and failed drafts are not counted, so a repeat run prints its "already exists" lines
  // and then this closing line too.
  if (counted == 0)
    return skills_registry::write_line(out, "No draft starts with a list-shaped call — nothing to propose.");
  return {};
}

}  // namespace orv::skill_proposer
