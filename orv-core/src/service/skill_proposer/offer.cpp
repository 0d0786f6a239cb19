// The per-turn offer: the rules that turn one finished turn's trajectory
// into an offer, a tip or nothing, run in order until one answers.
#include "skill_proposer/offer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/memory_config.h"
#include "db/database.h"
#include "db/skill_learning.h"
#include "skill_proposer/drafting.h"
#include "skill_proposer/gateway_store.h"
#include "skill_proposer/mining.h"
#include "skill_proposer/naming.h"
#include "skill_proposer/real_ask.h"
#include "skill_proposer/recurrence.h"
#include "skill_proposer/similarity.h"
#include "skill_proposer/step_filters.h"
#include "skill_proposer/trajectories.h"
#include "skill_proposer/trajectory_marks.h"
#include "skill_proposer/turn_match.h"
#include "skill_proposer/varying_args.h"
#include "skill_proposer/verify.h"
#include "skills_registry/text_sink.h"
#include "sqlite/sqlite.h"
#include "util/errctx.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Six hours in seconds. For a turn at 14:00:00, asks up to and including 08:00:00 count as
// earlier.
constexpr std::int64_t kEarlierWindowSecs = 21600;
constexpr std::size_t kIntentChars = 60;
// Sixteen hex digits keep 64 bits of the SHA-256.
constexpr std::size_t kShapeKeyDigits = 16;
constexpr std::string_view kActor = "system:per-turn";

// The probes are prepared but never stepped. SQLite resolves column names while preparing, so
// success shows that the columns exist. Without the gate columns there is no offer at all; without
// the chain columns only the select head changes.
constexpr std::string_view kGateProbe =
    "SELECT learnable_reason, credited_from FROM gateway_tool_trajectories LIMIT 0";
constexpr std::string_view kChainProbe =
    "SELECT prev_trajectory_id, carried_values FROM gateway_tool_trajectories LIMIT 0";

// COALESCE is needed because NULL NOT IN (...) is NULL in SQL, which would drop rows whose outcome
// is not set. The explicit IS NULL test does the same for user_signal. ?1 is the trajectory id.
constexpr std::string_view kThisTurnWhere =
    " WHERE id = ?1 AND learnable_reason IS NOT NULL AND proposed_skill IS NULL\n"
    "                       AND COALESCE(outcome,'') NOT IN ('failure','abandoned')\n"
    "                       AND (user_signal IS NULL OR user_signal <> 'corrected')";
// Repeats the three conditions of kThisTurnWhere, so a change to one belongs in the other too.
// strftime returns text, and SQLite sorts text after every integer, so without the CAST no row
// would pass the bound. A NULL created_at fails the comparison and leaves the row out. The limit
// applies after the filters.
constexpr std::string_view kEarlierWhere =
    " WHERE id <> ?1 AND learnable_reason IS NOT NULL AND proposed_skill IS NULL\n"
    "                    AND COALESCE(outcome,'') NOT IN ('failure','abandoned')\n"
    "                    AND (user_signal IS NULL OR user_signal <> 'corrected')\n"
    "                    AND CAST(strftime('%s', created_at) AS INTEGER) <= ?2\n"
    "                  ORDER BY id DESC LIMIT 200";

// Any prepare error counts as a missing column, not only an unknown name.
bool prepares(sqlite::Connection& gateway, std::string_view sql) {
  return gateway.prepare(sql).has_value();
}

nlohmann::json tip(const std::string& skill) {
  return nlohmann::json{{"kind", "tip"}, {"skill", skill}, {"trigger", trigger_from_name(skill)}};
}

// The turn's row when it is a learnable, successful ask not yet used.
std::optional<SkillTrajectory> this_turn(sqlite::Connection& gateway, const std::string& head,
                                         std::int64_t id) {
  // The head and the condition are joined as plain text; the condition brings its own leading
  // space. Prepare and read errors become "nothing" here, so offer_for_turn reports them like a
  // turn that does not qualify.
  auto st = gateway.prepare(head + std::string(kThisTurnWhere));
  if (!st) return std::nullopt;
  auto row = read_turn_trajectory(*st, id);
  if (!row) return std::nullopt;
  return std::move(*row);
}

// Earlier asks at least six hours older than `turn`, newest first; rows
// that cannot be read are left out.
Result<std::vector<SkillTrajectory>> earlier_asks(sqlite::Connection& gateway,
                                                  const std::string& head,
                                                  const SkillTrajectory& turn) {
  auto st = gateway.prepare(head + std::string(kEarlierWhere));
  if (!st) return fail(st.error().context("select earlier asks"));
  // A turn without a creation time counts as 0, which puts the bound at -21600. No ask dated 1970
  // or later passes it, so no earlier ask is found.
  const std::int64_t before = turn.created_at.value_or(0) - kEarlierWindowSecs;
  // The order matters: the turn's id fills ?1 and excludes the turn itself, the time bound fills
  // ?2.
  if (auto bound = st->bind_all(turn.id, before); !bound)
    return fail(bound.error().context("select earlier asks"));
  std::vector<SkillTrajectory> rows;
  for (;;) {
    auto more = st->step();
    // A failed step ends the whole select, while a row that was fetched but cannot be decoded is
    // merely skipped.
    if (!more) return fail(more.error().context("select earlier asks"));
    if (!*more) break;
    if (auto row = read_trajectory_row(*st)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::vector<TrajectoryStep> without_script_steps(std::span<const TrajectoryStep> steps) {
  std::vector<TrajectoryStep> kept;
  for (const auto& step : steps)
    if (!is_script_step(step)) kept.push_back(step);
  return kept;
}

bool credited_by_approval(const SkillTrajectory& t) {
  return t.credited_from && *t.credited_from == "approval";
}

// Offering an existing draft or candidate again: marks this turn as used
// (best effort) and answers with the skill's registered description.
Result<nlohmann::json> reoffer(db::Database& db, sqlite::Connection& gateway,
                               const std::string& name, std::int64_t id) {
  // Once marked, proposed_skill is no longer NULL, so a later call for the same turn stops at
  // this_turn. A failed mark does not hold the offer back.
  const std::array<std::int64_t, 1> ids{id};
  (void)mark_trajectories(gateway, ids, name);
  auto row = db.skill_description_and_hash(name);
  if (!row) return fail(row.error().context(fmt::format("read the description of {}", name)));
  // A skill without a registry row gets an empty description instead of an error.
  const std::string description = *row ? (*row)->first : std::string();
  return nlohmann::json{{"kind", "offer"},          {"skill", name},
                        {"description", description}, {"trigger", trigger_from_name(name)},
                        {"has_actions", false},       {"ids", ids},
                        {"reoffer", true}};
}

// The answer for a matching draft or candidate, paced by its offer history.
Result<nlohmann::json> paced_offer(db::Database& db, sqlite::Connection& gateway,
                                   const db::SelfMadeProvenance& skill, std::int64_t id) {
  // Without a decline the number of offers decides: none offers at once, one offers again unless
  // it was made within the last six hours, two or more end it. A failed read of the recent count
  // is treated as no recent offer.
  const db::OfferHistory history = db.offer_history(skill.name);
  if (!history.last_declined_at) {
    if (history.offered >= 2) return no_offer("offered twice already");
    if (history.offered == 1) {
      auto recent = db.count_offers_last_6h(skill.name);
      if (recent && *recent > 0) return no_offer("offered within the last 6 hours");
    }
    return reoffer(db, gateway, skill.name, id);
  }
  // Counted before this turn's own audit entry is appended, and the 1 added stands for this turn.
  // With one ask since the decline the result is 2 and the answer is "2 of 3"; with two it is 3
  // and the skill is offered again. A failed count is taken as 0. The audit entry repeats the same
  // state twice because nothing changes state here.
  auto since = db.count_asked_again_since(skill.name, *history.last_declined_at);
  const std::int64_t asks = (since ? *since : 0) + 1;
  (void)db.append_skill_audit(skill.name, skill.lifecycle_state, skill.lifecycle_state, kActor,
                              "asked again", fmt::format("trajectory {}", id));
  if (asks >= 3) return reoffer(db, gateway, skill.name, id);
  return no_offer(fmt::format("declined before; {} of 3 asks since", asks));
}

// Whether the stored provenance names an intent close to `ask`.
bool intent_matches(const std::optional<std::string>& provenance, std::string_view ask) {
  if (!provenance) return false;
  // The last argument turns exceptions off, so malformed provenance gives a discarded value and
  // the skill simply does not match.
  const auto parsed = nlohmann::json::parse(*provenance, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const auto found = parsed.find("intent");
  if (found == parsed.end() || !found->is_string()) return false;
  const auto& intent = found->get_ref<const std::string&>();
  // An empty intent says nothing about the ask, so it is ruled out before any similarity is
  // computed.
  if (intent.empty()) return false;
  return similarity(ask, intent) >= kSameAsk;
}

// Drafts from this turn (T) and the earlier ask (E), then replay-checks
// the draft.
Result<nlohmann::json> draft_from_pair(db::Database& db, sqlite::Connection& gateway,
                                       const SkillTrajectory& t, const SkillTrajectory& e,
                                       std::span<const std::string> t_calls) {
  // Copies, because the script steps may be removed below while `t` and `e` stay as they were
  // read.
  std::vector<TrajectoryStep> t_steps = t.steps;
  std::vector<TrajectoryStep> e_steps = e.steps;
  const auto t_scripts = script_step_labels(t_steps);
  const auto e_scripts = script_step_labels(e_steps);
  // Script steps stay only if both runs have the same labels and both were credited by approval.
  // If the labels differ, or just one run was approved, they are removed from both runs so that
  // the two stay comparable. With no scripts on either side the condition holds and nothing has to
  // be removed.
  const bool keep_scripts =
      t_scripts == e_scripts &&
      (t_scripts.empty() || (credited_by_approval(t) && credited_by_approval(e)));
  if (!keep_scripts) {
    t_steps = without_script_steps(t_steps);
    e_steps = without_script_steps(e_steps);
  }

  // Built after the script steps were filtered, so a removed step cannot supply a topic.
  const std::array<std::vector<TrajectoryStep>, 2> runs{t_steps, e_steps};
  std::vector<SlotArgument> topics = topic_variables(runs);

  RecurrenceInputs in;
  in.intent = util::first_chars(t.prompt_excerpt, kIntentChars);
  // The key hashes the distinct calls joined by ">". They were taken from the turn before script
  // steps were removed here.
  in.shape_hash =
      util::sha256_hex(fmt::format("{}", fmt::join(t_calls, ">"))).substr(0, kShapeKeyDigits);
  // The run with more replayable steps becomes the draft's model. The comparison is strict, so on
  // a tie this turn is used.
  const bool earlier_represents = replayable_step_count(t_steps) < replayable_step_count(e_steps);
  in.steps = earlier_represents ? e_steps : t_steps;
  in.trajectory_ids = {e.id, t.id};
  // The values that differ between the two runs become the draft's topic
  // (on any step) and, for addressees and amounts of changing steps, the
  // questions it asks on each run; handing the envelope in also keeps the
  // script steps the approval rule above let through.
  in.topic_arguments = std::move(topics);
  // The first argument has to be the same run that went into in.steps, since the second is only
  // what it is compared with.
  in.envelope = earlier_represents ? varying_arguments(e_steps, t_steps)
                                   : varying_arguments(t_steps, e_steps);
  in.dry_run = false;

  // Collected because the call needs a sink; the text is not used afterwards. The same holds for
  // verify_report below.
  std::string report;
  auto proposal = propose_from_recurrence(db, gateway, in, skills_registry::buffer_sink(report));
  if (!proposal) return fail(proposal.error());
  using Kind = RecurrenceProposal::Kind;
  // Only Drafted goes on to the replay check. Covered becomes a tip for the skill that already
  // does the job, and the other outcomes end without an offer.
  switch (proposal->kind) {
    case Kind::NoReplayableSteps:
      return no_offer("no catalog-valid replayable steps");
    case Kind::Covered:
      return tip(proposal->covering_skill);
    case Kind::Exists:
      return no_offer(fmt::format("a skill named {} already exists", proposal->name));
    case Kind::DryRun:  // never asked for here
      return fail("draft: a dry run answered");
    case Kind::Drafted:
      break;
  }

  std::string verify_report;
  if (auto verified =
          verify_skill(db, proposal->name, skills_registry::buffer_sink(verify_report));
      !verified) {
    // A failed replay check is an answer and not an error. The draft keeps its state, the audit
    // log gets the message, and the caller receives "none" with the reason.
    const std::string& message = verified.error().message();
    (void)db.append_skill_audit(proposal->name, "draft", "draft", kActor,
                                "no offer: replay check failed", message);
    return no_offer(fmt::format("replay check failed: {}", message));
  }
  return nlohmann::json{{"kind", "offer"},
                        {"skill", proposal->name},
                        {"description", proposal->description},
                        {"trigger", trigger_from_name(proposal->name)},
                        {"has_actions", proposal->has_actions},
                        {"ids", std::array<std::int64_t, 2>{e.id, t.id}},
                        {"reoffer", false}};
}

}  // namespace

nlohmann::json no_offer(std::string_view reason) {
  return nlohmann::json{{"kind", "none"}, {"reason", std::string(reason)}};
}

// The steps run from gate to draft, and the first one with an answer ends the call. A turn that
// does not qualify yields "none" with a reason; an error is returned only when a needed read or
// the drafting itself fails.
Result<nlohmann::json> offer_for_turn(db::Database& db, std::int64_t trajectory_id) {
  const std::filesystem::path path = config::memory_config::gateway_db_path();
  if (path.empty()) return fail("resolve gateway.db path");
  auto gateway = errctx::with_context(open_gateway_existing(path),
                                      [] { return std::string("open gateway.db"); });
  if (!gateway) return fail(gateway.error());

  if (!prepares(*gateway, kGateProbe)) return no_offer("gateway.db predates the real-ask gate");
  const std::string head =
      trajectory_select_head(prepares(*gateway, kChainProbe));

  const auto turn = this_turn(*gateway, head, trajectory_id);
  if (!turn) return no_offer("this turn is not a learnable, successful ask");
  if (!is_real_ask(turn->conversation_id, turn->prompt_excerpt))
    return no_offer("rule 1/2: not a real ask");

  // A turn that follows another is tried as a chain first, ahead of the two-call rule, so a
  // follow-up with a single call can still be answered here. An empty result falls through to the
  // ordinary rules.
  if (turn->prev_trajectory_id) {
    auto drafted = draft_skill(db, *gateway, head, *turn);
    if (!drafted) return fail(drafted.error());
    if (*drafted) return std::move(**drafted);
  }

  const std::vector<std::string> calls = distinct_tool_calls(turn->steps);
  if (calls.size() < 2) return no_offer("rule 5: fewer than two distinct tool calls");

  auto skills = db.autonomous_skill_provenances();
  if (!skills) return fail(skills.error().context("list the self-made skills"));
  // The first matching skill that is trusted, draft or candidate decides, so list order matters
  // when several match. A match in another state is passed over and the search goes on. This comes
  // before the pairing below, so a known skill is reused instead of drafted twice.
  for (const auto& skill : *skills) {
    if (!intent_matches(skill.provenance, turn->prompt_excerpt)) continue;
    if (skill.lifecycle_state == "trusted") return tip(skill.name);
    if (skill.lifecycle_state == "draft" || skill.lifecycle_state == "candidate")
      return paced_offer(db, *gateway, skill, turn->id);
  }

  auto candidates = earlier_asks(*gateway, head, *turn);
  if (!candidates) return fail(candidates.error());
  const auto earlier = find_earlier_matching_ask(*candidates, calls, turn->prompt_excerpt);
  if (!earlier) return no_offer("no earlier matching ask 6+ hours before");

  return draft_from_pair(db, *gateway, *turn, *earlier, calls);
}

}  // namespace orv::skill_proposer
