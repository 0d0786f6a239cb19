// Drafting one recurring intent as an inert skill under skills/autonomous/.
#include "skill_proposer/recurrence.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "skill_proposer/catalog_check.h"
#include "skill_proposer/draft_files.h"
#include "skill_proposer/manifest.h"
#include "skill_proposer/naming.h"
#include "skill_proposer/proposal_actions.h"
#include "skill_proposer/proposed_automation.h"
#include "skill_proposer/step_filters.h"
#include "skill_proposer/time_rules.h"
#include "skill_proposer/trajectory_marks.h"
#include "skill_proposer/turn_match.h"
#include "skill_proposer/varying_args.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Searched for anywhere in the intent; finding it sets both `curriculum` and the trigger in the
// draft's provenance.
constexpr std::string_view kCurriculumMarker = "[curriculum]";
// How many characters of the shape hash end a draft's name; a shorter hash is used whole.
constexpr std::size_t kHashPrefix = 6;

// Writes each line in order; the first failed write ends the report.
Status write_lines(const skills_registry::TextSink& out, std::span<const std::string> lines) {
  for (const auto& line : lines)
    if (auto s = out(line); !s) return s;
  return {};
}

// The servers cal and mail print as ["cal", "mail"], and an empty list prints as [].
std::string bracketed_quoted(std::span<const std::string> items) {
  std::vector<std::string> quoted;
  for (const auto& item : items) quoted.push_back(fmt::format("\"{}\"", item));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

// Derives the slots when the caller brings no envelope: the argument names that is_slot_name
// accepts, taken from steps that change something. Arguments that are not an object have no names
// to offer and are skipped. Two steps on one tool can add the same slot twice;
// build_proposal_actions still asks for it once.
std::vector<SlotArgument> envelope_from_steps(std::span<const TrajectoryStep> steps) {
  std::vector<SlotArgument> envelope;
  for (const auto& step : steps) {
    if (is_read_only_tool(step.tool) || !step.args.is_object()) continue;
    for (const auto& [key, value] : step.args.items())
      if (is_slot_name(key)) envelope.push_back(SlotArgument{step.server, step.tool, key});
  }
  return envelope;
}

// Works in a fixed order: filter the steps, parameterize them, name the draft, look for a covering
// skill, build the actions, then either print the dry run or store the draft. Early exits return
// their own Kind as a success. A failed write to `out`, serialization, draft insert or file write
// is returned as an error, while a failure to mark trajectories or to store the automation is
// printed and does not fail the run.
Result<RecurrenceProposal> propose_from_recurrence(db::Database& db, sqlite::Connection& gateway,
                                                   const RecurrenceInputs& in,
                                                   const skills_registry::TextSink& out) {
  using Kind = RecurrenceProposal::Kind;
  const std::size_t recurrence = in.trajectory_ids.size();
  const std::string trimmed(util::trim(in.intent));

  // Candidate, plain and catalogued steps, in the representative's order.
  std::vector<TrajectoryStep> candidates;
  // The filter yields pointers into the inputs, so the steps are copied into a list of their own
  // for plain_steps.
  for (const TrajectoryStep* step : candidate_steps(in.steps, in.envelope.has_value()))
    candidates.push_back(*step);
  DraftCatalogue catalogue(db);
  std::vector<TrajectoryStep> kept;
  for (auto& step : plain_steps(candidates))
    if (catalogue.serves(step)) kept.push_back(std::move(step));
  // Ends before a manifest is requested, so llm_manifest is not called for an intent with nothing
  // to replay.
  if (kept.empty()) {
    if (auto s = out(fmt::format("Winning intent \"{}\" ({}x) has no catalog-valid replayable MCP "
                                 "steps in its best representative — skipping.\n",
                                 in.intent, recurrence));
        !s)
      return fail(s.error());
    return RecurrenceProposal{.kind = Kind::NoReplayableSteps};
  }

  std::vector<std::string> tool_keys;
  std::vector<TrajectoryStep> steps;  // parameterized
  std::vector<std::string> topic_names;
  // From here `kept` holds the recorded steps and `steps` their parameterized copies, index for
  // index. Tool keys and servers come from `kept`; the envelope, actions and automation are built
  // from `steps`.
  for (const auto& step : kept) {
    tool_keys.push_back(fmt::format("{}.{}", step.server, step.tool));
    // Times are replaced first, so topic marking works on arguments that already hold the time
    // placeholders.
    TrajectoryStep p{step.server, step.tool, replace_times_with_placeholders(step.args), step.ok};
    if (mark_topic_arguments(p.args, p.server, p.tool, in.topic_arguments))
      for (const auto& topic : in.topic_arguments)
        if (topic.server == p.server && topic.tool == p.tool)
          topic_names.push_back(fmt::format("{}.{}.{}", topic.server, topic.tool, topic.arg));
    steps.push_back(std::move(p));
  }

  // With the hash 1a2b3c4d this is 1a2b3c, and an intent whose slug is empty would be named
  // auto-workflow-1a2b3c.
  const std::string hash_prefix = in.shape_hash.substr(0, std::min(kHashPrefix, in.shape_hash.size()));
  std::string name;
  std::string description;
  std::string manifest_body;
  std::string_view source_label;
  // Both branches set the name, description and label. manifest_body stays empty in the fallback,
  // which later selects the plain introduction.
  if (auto manifest = llm_manifest(in.intent, tool_keys)) {
    name = fmt::format("auto-{}-{}", manifest->name, hash_prefix);
    description = manifest->description;
    manifest_body = manifest->body;
    source_label = "llm";
  } else {
    std::string base = slugify(in.intent);
    if (base.empty()) base = "workflow";
    name = fmt::format("auto-{}-{}", base, hash_prefix);
    description = fmt::format("Auto-proposed from {} recurring \"{}\" turns: {}", recurrence,
                              trimmed, fmt::join(tool_keys, " then "));
    source_label = "template";
  }

  // Needs the finished name and description, and comes before the insert, so a covered intent
  // leaves no new draft behind.
  if (auto covering = find_covering_skill(db, name, description)) {
    if (auto s = out(fmt::format(
            "Intent already covered by active skill '{}' (near-duplicate) — skipping{}.\n",
            *covering, in.dry_run ? " (dry-run)" : ""));
        !s)
      return fail(s.error());
    // A dry run reports the same finding but marks nothing. Otherwise the trajectories are marked
    // with the covering skill's name, and a failed mark is just a warning.
    if (!in.dry_run) {
      if (auto marked = mark_trajectories(gateway, in.trajectory_ids, *covering); !marked) {
        if (auto s = out(fmt::format("⚠️  failed to mark {} trajectories consumed (gateway.db "
                                     "busy?): {} — they may be re-mined next cycle.\n",
                                     recurrence, marked.error().chain()));
            !s)
          return fail(s.error());
      }
    }
    return RecurrenceProposal{.kind = Kind::Covered, .covering_skill = *covering};
  }

  std::set<std::string> server_set;
  // The set drops repeats and sorts: steps on mail, cal and mail give cal, mail.
  for (const auto& step : kept) server_set.insert(step.server);
  const std::vector<std::string> servers(server_set.begin(), server_set.end());

  // An envelope from the caller wins even when it is empty; a changing step then gets the approval
  // menu without any questions.
  const std::vector<SlotArgument> envelope = in.envelope ? *in.envelope : envelope_from_steps(steps);
  const ProposalActions actions = build_proposal_actions(steps, envelope);
  std::string actions_indented;
  try {
    // A strict dump throws on a string that is not valid UTF-8. Doing it here, ahead of the
    // dry-run branch and the insert, turns that into an error before any draft is stored.
    actions_indented = actions.document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()).context("serialize the draft's actions"));
  }

  // Returns ahead of the insert, the file write and the marking below. The lines are collected
  // first and then written in order.
  if (in.dry_run) {
    std::vector<std::string> report{"── skill propose (dry-run) ──\n"};
    report.push_back(fmt::format("source intent: \"{}\" ({} recurring trajectories: [{}])\n",
                                 trimmed, recurrence, fmt::join(in.trajectory_ids, ", ")));
    report.push_back(fmt::format("envelope     : {}\n", source_label));
    if (!topic_names.empty())
      report.push_back(fmt::format(
          "topic vars   : {} → {{{{TOPIC}}}} (varied across runs; resolved from the user's "
          "prompt)\n",
          fmt::join(topic_names, ", ")));
    report.push_back(fmt::format("name         : {}\n", name));
    report.push_back(fmt::format("description  : {}\n", description));
    report.push_back(fmt::format("required_tools: {}\n", bracketed_quoted(servers)));
    // Shows how many captured steps survived the filters: 2/5 means three of five were dropped.
    report.push_back(
        fmt::format("parameterized steps ({}/{} captured):\n", kept.size(), in.steps.size()));
    // Indent -1 keeps each step's arguments on one line, and the replace handler substitutes
    // invalid UTF-8 instead of throwing in the middle of the report.
    for (const auto& step : steps)
      report.push_back(fmt::format(
          "  - {}.{} {}\n", step.server, step.tool,
          step.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    report.push_back(fmt::format("actions.json:\n{}\n", actions_indented));
    report.push_back(
        "\n(dry-run — nothing written. Re-run without --dry-run to create the draft.)\n");
    if (auto s = write_lines(out, report); !s) return fail(s.error());
    return RecurrenceProposal{.kind = Kind::DryRun,
                              .name = name,
                              .description = description,
                              .has_actions = actions.has_actions};
  }

  // An empty body selects the plain sentence, whether no manifest came back or it came without a
  // body.
  const std::string introduction =
      manifest_body.empty()
          ? fmt::format(
                "Autonomously proposed by the skill-learning loop from {} recurring \"{}\" turns.",
                recurrence, trimmed)
          : fmt::format("{}\n\n_Autonomously proposed from {} recurring \"{}\" turns._",
                        manifest_body, recurrence, trimmed);
  // Carries the actions inside an HTML comment, besides the indented copy that write_draft_files
  // receives.
  const std::string body = fmt::format(
      "\n# {}\n\n{}\n\n{}\n\nDRAFT — must pass `skill verify` and be promoted before it "
      "routes.\n\n<!-- AGENT_ACTIONS: {} -->\n",
      name, body_text(description), body_text(introduction), actions_comment_json(actions.document));

  const bool curriculum = in.intent.find(kCurriculumMarker) != std::string::npos;
  const nlohmann::json provenance{
      {"created_by", "skill_proposer"},
      {"curriculum", curriculum},
      {"intent", trimmed},
      {"recurrence", recurrence},
      {"shape_hash", in.shape_hash},
      {"trajectory_ids", in.trajectory_ids},
      {"trigger", curriculum ? "curriculum_practice" : "intent_recurrence"}};
  // The insert comes before the files and serves as the name check: a false result ends the run
  // below as Exists, so write_draft_files is not reached for a name already taken. The hash covers
  // `body` alone, without the front matter that is joined on when the file is written.
  auto inserted = db.insert_skill_draft(
      name, description, fmt::format("autonomous/{}/SKILL.md", name), "autonomous", servers,
      util::sha256_hex(body),
      provenance.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!inserted) return fail(inserted.error());
  if (!*inserted) {
    if (auto s = out(fmt::format(
            "A skill named '{}' already exists — skipping (intent likely already proposed).\n",
            name));
        !s)
      return fail(s.error());
    return RecurrenceProposal{.kind = Kind::Exists, .name = name};
  }

  if (auto written = write_draft_files(db, name, draft_front_matter(name, description, servers) + body,
                                       actions_indented + "\n");
      !written)
    return fail(written.error());

  // Comes after the files, so a failed write returns with the trajectories still unmarked. If the
  // marking fails, the draft stays and the run goes on with a warning.
  if (auto marked = mark_trajectories(gateway, in.trajectory_ids, name); !marked) {
    if (auto s = out(fmt::format("⚠️  proposed '{}' but failed to mark {} trajectories consumed "
                                 "(gateway.db busy?): {} — re-run risk.\n",
                                 name, recurrence, marked.error().chain()));
        !s)
      return fail(s.error());
  }
  if (auto s = out(fmt::format("✅ Proposed DRAFT skill '{}' ({} steps, {}x recurring).\n", name,
                               kept.size(), recurrence));
      !s)
    return fail(s.error());

  // Uses the parameterized steps, so the automation's arguments hold the same placeholders as the
  // draft's. Nothing is proposed unless the first callable step is list-shaped.
  if (auto automation = automation_from_draft(name, description, steps, recurrence)) {
    std::string line;
    // The automation shares the draft's name. An error, a name already taken and a stored row each
    // get their own line, and the run still ends as Drafted.
    auto stored = insert_proposed_automation(db, *automation, in.trajectory_ids, name);
    if (!stored)
      line = fmt::format("   ⚠️  could not write the proposed automation: {}\n",
                         stored.error().chain());
    else if (!*stored)
      line = fmt::format("   also    : automation '{}' already exists — not re-proposed\n",
                         automation->name);
    else
      line = fmt::format(
          "   also    : proposed automation '{}' (disabled) — when {}.{} has new items → {}\n",
          automation->name, automation->server, automation->tool,
          describe_actions(automation->actions));
    if (auto s = out(line); !s) return fail(s.error());
  }
  std::vector<std::string> tail;
  // Four braces in the format print as two, so the line reads {{TOPIC}}.
  if (!topic_names.empty())
    tail.push_back(fmt::format("   topic  : {} parameterized to {{{{TOPIC}}}} (per-request value)\n",
                               fmt::join(topic_names, ", ")));
  tail.push_back(fmt::format("   file   : skills/autonomous/{}/SKILL.md\n", name));
  tail.push_back(fmt::format(
      "   state  : draft (is_active=0, no routing) — run `orv-core skill verify {}` next.\n", name));
  if (auto s = write_lines(out, tail); !s) return fail(s.error());
  return RecurrenceProposal{.kind = Kind::Drafted,
                            .name = name,
                            .description = description,
                            .has_actions = actions.has_actions};
}

}  // namespace orv::skill_proposer
