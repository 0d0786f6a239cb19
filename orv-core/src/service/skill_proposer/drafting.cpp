// Drafting a skill from a chain of asks made twice.
#include "skill_proposer/drafting.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "skill_proposer/catalog_check.h"
#include "skill_proposer/draft_files.h"
#include "skill_proposer/manifest.h"
#include "skill_proposer/naming.h"
#include "skill_proposer/real_ask.h"
#include "skill_proposer/step_builder.h"
#include "skill_proposer/step_filters.h"
#include "skill_proposer/trajectory_marks.h"
#include "skill_proposer/turn_match.h"
#include "skill_proposer/varying_args.h"
#include "skill_proposer/verify.h"
#include "skills_registry/text_sink.h"
#include "sqlite/sqlite.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// The least gap between the end of the earlier chain and the start of this one: if the first ask
// came at second 100000, earlier ends count up to 78400.
constexpr std::int64_t kSixHoursSecs = 21600;
// Limit on the joined asks, which go to the manifest model, the draft's body and its provenance in
// this cut form.
constexpr std::size_t kIntentChars = 200;

// Appended to the caller's select text, which therefore must not have a WHERE of its own. ?1 is
// the trajectory being drafted, ?2 the latest time allowed. COALESCE lets rows without an outcome
// through, since NULL NOT IN (...) would drop them; a created_at that strftime cannot read gives
// NULL and drops the row.
constexpr std::string_view kCandidatesWhere =
    "\n    WHERE id <> ?1 AND prev_trajectory_id IS NOT NULL AND learnable_reason IS NOT NULL AND "
    "proposed_skill IS NULL\n"
    "      AND COALESCE(outcome,'') NOT IN ('failure','abandoned')\n"
    "      AND CAST(strftime('%s', created_at) AS INTEGER) <= ?2\n"
    "    ORDER BY id DESC LIMIT 200";

// Earlier chain ends that may repeat ours, newest first; unreadable rows are
// passed over, and a row that cannot be stepped ends the list.
Result<std::vector<SkillTrajectory>> earlier_candidates(sqlite::Connection& gateway,
                                                        std::string_view select_text,
                                                        std::int64_t id, std::int64_t before) {
  std::string sql(select_text);
  sql += kCandidatesWhere;
  auto st = gateway.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(id, before); !b) return fail(b.error());
  std::vector<SkillTrajectory> rows;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    if (auto row = read_trajectory_row(*st)) rows.push_back(std::move(*row));
  }
  return rows;
}

// Whether `earlier` runs the same asks as `ours`, turn by turn from the
// oldest: the same number of turns, each passing the turn-match rule.
bool chains_match(std::span<const SkillTrajectory> earlier, std::span<const SkillTrajectory> ours) {
  // Checked first, as the loop indexes `earlier` by the positions of `ours`. Two empty chains
  // would match; draft_skill rules that out by asking for two turns.
  if (earlier.size() != ours.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto signature = tool_signature(ours[i].steps);
    // The span holds just the turn at the same position, so the same asks in another order do not
    // match.
    if (!find_matching_turn(earlier.subspan(i, 1), signature, ours[i].prompt_excerpt)) return false;
  }
  return true;
}

// The turn's steps that can be replayed: replayable, plain, served.
std::vector<TrajectoryStep> replayable_steps(const SkillTrajectory& turn, DraftCatalogue& catalog) {
  std::vector<TrajectoryStep> replayable;
  for (const auto& step : turn.steps)
    if (is_replayable_step(step)) replayable.push_back(step);
  // The catalogue is asked last, so a step dropped by the other filters costs no server lookup
  // here.
  std::vector<TrajectoryStep> kept;
  for (auto& step : plain_steps(replayable))
    if (catalog.serves(step)) kept.push_back(std::move(step));
  return kept;
}

// An outcome with a reason for the caller to report, unlike the empty optional, which says there
// was nothing to draft.
nlohmann::json none_outcome(std::string reason) {
  return nlohmann::json{{"kind", "none"}, {"reason", std::move(reason)}};
}

// `actions_text` must come from actions_comment_json, so that nothing in it ends the comment
// early; the description and intent are escaped here.
std::string draft_body(std::string_view name, std::string_view description, std::size_t turns,
                       std::string_view intent, std::string_view actions_text) {
  return fmt::format(
      "\n# {}\n\n{}\n\n_Learned from the same {} texts done twice: {}_\n\n"
      "Each step carries what the one before it found; if a step finds nothing, it stops and "
      "says so. Anything that sends or changes something waits for YES.\n\n"
      "DRAFT — must pass `skill verify` and be promoted before it routes.\n\n"
      "<!-- AGENT_ACTIONS: {} -->\n",
      name, body_text(description), turns, body_text(intent), actions_text);
}

}  // namespace

// Looks for an earlier run of the same chain, builds steps from the current run and registers a
// draft. Empty means no usable repeat, "tip" an active skill that already covers it, "none" a name
// already taken or a failed replay check, and "offer" a verified draft. The order matters: the
// cover test comes before anything is stored, the row before the files, and the check last because
// it needs both.
Result<std::optional<nlohmann::json>> draft_skill(db::Database& db, sqlite::Connection& gateway,
                                                  std::string_view select_text,
                                                  const SkillTrajectory& trajectory) {
  using Outcome = std::optional<nlohmann::json>;
  const auto chain = turn_chain(gateway, select_text, trajectory);
  const std::size_t turns = chain.size();
  // A single ask is not a chain.
  if (turns < 2) return Outcome();
  for (const auto& turn : chain)
    if (!is_real_ask(turn.conversation_id, turn.prompt_excerpt)) return Outcome();

  // The chain runs from oldest to newest, so front() is its first ask. Without a created_at the
  // limit becomes -21600, which no row dated since 1970 meets, so nothing is drafted.
  const std::int64_t before = chain.front().created_at.value_or(0) - kSixHoursSecs;
  auto candidates = earlier_candidates(gateway, select_text, trajectory.id, before);
  if (!candidates) return fail(candidates.error().context("select earlier chains"));
  std::optional<std::vector<SkillTrajectory>> earlier;
  // Candidates come newest first and the first match ends the search, so the comparison is with
  // the latest earlier run.
  for (const auto& candidate : *candidates) {
    auto candidate_chain = turn_chain(gateway, select_text, candidate);
    if (chains_match(candidate_chain, chain)) {
      earlier = std::move(candidate_chain);
      break;
    }
  }
  if (!earlier) return Outcome();

  // Shared by all turns, so a server used in several of them is looked up once.
  DraftCatalogue catalog(db);
  std::vector<ReplayableTurn> replayable;
  std::vector<std::string> tool_keys;
  for (const auto& turn : chain) {
    auto steps = replayable_steps(turn, catalog);
    // One turn with nothing to replay would leave a hole in the chain, so the whole draft is given
    // up.
    if (steps.empty()) return Outcome();
    // Taken before the steps are moved out below. Repeats and order are kept, because the shape
    // hash depends on both.
    for (const auto& step : steps) tool_keys.push_back(fmt::format("{}.{}", step.server, step.tool));
    replayable.push_back(ReplayableTurn{std::move(steps), turn.carried_values});
  }

  std::vector<SlotArgument> slots;
  for (std::size_t i = 0; i < turns; ++i) {
    // Compares the two runs turn by turn, on the recorded steps and not the filtered ones.
    // chains_match has made sure both have the same number of turns.
    auto varying = varying_arguments(chain[i].steps, (*earlier)[i].steps);
    slots.insert(slots.end(), varying.begin(), varying.end());
  }
  const BuiltSteps built = build_steps(replayable, slots);

  // Both runs, the earlier one first: a chain of three turns gives six ids.
  std::vector<std::int64_t> ids;
  for (const auto& turn : *earlier) ids.push_back(turn.id);
  for (const auto& turn : chain) ids.push_back(turn.id);

  std::vector<std::string> asks;
  for (const auto& turn : chain) asks.emplace_back(util::trim(turn.prompt_excerpt));
  const std::string intent = util::first_chars(fmt::format("{}", fmt::join(asks, " → ")), kIntentChars);

  // Hashes the tools in call order, for example "mail.read>mail.send", and keeps six hex digits.
  // The same tools in the same order give the same suffix however the asks were worded.
  const std::string shape_hash =
      util::sha256_hex(fmt::format("{}", fmt::join(tool_keys, ">"))).substr(0, 6);
  std::string name;
  std::string description;
  // The model's name and description are optional; without them both are made from the recorded
  // asks and step labels.
  if (auto manifest = llm_manifest(intent, tool_keys)) {
    name = fmt::format("auto-{}-{}", manifest->name, shape_hash);
    description = manifest->description;
  } else {
    std::string slug = slugify(chain.front().prompt_excerpt);
    // An ask that leaves no slug still gets a usable name, "auto-chain-chain-" and the hash.
    if (slug.empty()) slug = "chain";
    name = fmt::format("auto-chain-{}-{}", slug, shape_hash);
    description = fmt::format("{} steps done together twice: {}", turns,
                              fmt::join(built.labels, ", then "));
  }

  // Needs the final name and description for its embedding. A failed lookup counts as no cover, so
  // drafting goes on.
  if (auto covering = find_covering_skill(db, name, description))
    return Outcome(nlohmann::json{
        {"kind", "tip"}, {"skill", *covering}, {"trigger", trigger_from_name(*covering)}});

  // Removes repeats and sorts: the keys mail.send, gh.list and mail.read give gh and mail.
  std::set<std::string> server_set;
  for (const auto& key : tool_keys) {
    const auto server = key.substr(0, key.find('.'));
    if (!server.empty()) server_set.insert(server);
  }
  const std::vector<std::string> servers(server_set.begin(), server_set.end());

  // The strict write first: an invalid text in the document is an error
  // here rather than a replaced character in the draft.
  try {
    (void)built.actions.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()).context("serialize the draft's actions"));
  }
  const std::string actions_text = actions_comment_json(built.actions);

  const std::string body = draft_body(name, description, turns, intent, actions_text);
  // `recurrence` is 2 for the earlier run and this one, while `chain_length` counts the turns of
  // one run.
  nlohmann::json provenance{{"chain_length", turns},        {"created_by", "skill_proposer"},
                            {"curriculum", false},          {"intent", intent},
                            {"recurrence", 2},              {"trajectory_ids", ids},
                            {"trigger", "chain_recurrence"}};
  // The intent holds recorded text; replacing invalid UTF-8 keeps dump from throwing here.
  const std::string provenance_text =
      provenance.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Must name the same place below the skills folder that write_draft_files writes to.
  const std::string relative_path = fmt::format("autonomous/{}/SKILL.md", name);

  // The row goes in before the files, so a name already taken stops here and the existing skill's
  // SKILL.md is not overwritten. The stored hash covers the body without the front matter.
  auto inserted = db.insert_skill_draft(name, description, relative_path, "autonomous", servers,
                                        util::sha256_hex(body), provenance_text);
  if (!inserted) return fail(inserted.error());
  if (!*inserted) return Outcome(none_outcome(fmt::format("a skill named {} already exists", name)));

  // No separate actions file, as the actions are already inside the body's comment. On failure the
  // row has been taken back by the time this returns.
  if (auto written =
          write_draft_files(db, name, draft_front_matter(name, description, servers) + body, std::nullopt);
      !written)
    return fail(written.error());

  (void)mark_trajectories(gateway, ids, name);

  std::string report;
  // Runs once the row and SKILL.md exist. A failure only withholds the offer: the draft stays, and
  // the audit entry, from draft to draft, records why.
  if (auto verified = verify_skill(db, name, skills_registry::buffer_sink(report)); !verified) {
    const std::string& message = verified.error().message();
    (void)db.append_skill_audit(name, "draft", "draft", "system:per-turn",
                                "no offer: replay check failed", message);
    return Outcome(none_outcome(fmt::format("replay check failed: {}", message)));
  }
  return Outcome(nlohmann::json{{"kind", "offer"},
                                {"skill", name},
                                {"description", description},
                                {"trigger", trigger_from_name(name)},
                                {"has_actions", built.has_actions},
                                {"ids", ids},
                                {"reoffer", false},
                                {"chain", built.labels}});
}

}  // namespace orv::skill_proposer
