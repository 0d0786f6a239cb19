// The lifecycle commands of self-made skills; see lifecycle.h.
#include "skill_review/lifecycle.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "db/database.h"
#include "db/skills.h"
#include "skill_proposer/self_made.h"
#include "skill_proposer/semantic_search.h"
#include "skill_proposer/verify.h"
#include "skill_review/promote.h"
#include "skills_registry/registry.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

namespace {

// Written as the new state, recorded in the audit rows and compared with the stored state, so all
// three uses must stay the same text.
constexpr std::string_view kDeprecated = "deprecated";

// The skill's lifecycle state ("trusted" when the column is NULL), or the
// "no skill named" error.
Result<std::string> current_state(db::Database& db, std::string_view name) {
  // A failed read and a missing row are told apart: the first passes on the database error, the
  // second becomes the message with the name.
  auto row = db.skill_lifecycle(name);
  if (!row) return fail(row.error());
  if (!*row) return fail(fmt::format("no skill named '{}'", name));
  return (*row)->lifecycle_state;
}

// The match is exact and case-sensitive, so "Declined" and "" give nullopt. The returned views
// point at string literals and stay valid after the call.
std::optional<std::string_view> offer_reason(std::string_view event) {
  if (event == "offered") return "offered";
  if (event == "accepted") return "accepted offer";
  if (event == "declined") return "declined offer";
  if (event == "ignored") return "offer ignored";
  return std::nullopt;
}

}  // namespace

// The caller passes the earlier state because the row no longer holds it by the time the audit is
// written.
Status retire_skill(db::Database& db, std::string_view name, std::string_view from_state,
                    std::string_view actor, std::string_view reason, std::string_view detail) {
  // Done first: if it fails, the routes and embeddings are still in place and no audit row claims
  // a change.
  if (auto set = skills_registry::set_lifecycle_state(db, name, kDeprecated, false); !set) return set;
  // A route or an embedding left behind points at a skill that loads
  // nothing; their removal is best effort, the state change is not.
  (void)db.delete_skill_intent_mappings(name);
  (void)skill_embeddings::delete_for_skill(db, name);
  return db.append_skill_audit(name, from_state, kDeprecated, actor, reason, detail);
}

Result<nlohmann::json> mine_cmd(db::Database& db) {
  auto rows = skills_registry::list_autonomous(db);
  if (!rows) return fail(rows.error());
  // Made an array explicitly, so that with no rows the result is `[]` and not a JSON null.
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& row : *rows) entries.push_back(self_made_skill_entry(db, row));
  return entries;
}

Status turn_off(db::Database& db, std::string_view name, std::string_view actor, std::string_view reason,
                const skills_registry::TextSink& out) {
  auto state = current_state(db, name);
  if (!state) return fail(state.error());
  // Returning before retire_skill keeps a repeated turn-off from adding a second audit row.
  if (*state == kDeprecated) return out(fmt::format("'{}' is already off.\n", name));
  // The audit reason is the fixed text "turned off"; the caller's own reason, such as "too noisy",
  // goes into the detail.
  if (auto retired = retire_skill(db, name, *state, actor, "turned off", reason); !retired) return retired;
  return out(fmt::format("✅ Turned off '{}'.\n", name));
}

Status turn_on(db::Database& db, std::string_view name, std::string_view actor,
               const skills_registry::TextSink& out) {
  auto state = current_state(db, name);
  if (!state) return fail(state.error());
  // A trusted skill skips both the return to draft and the verification and goes straight to
  // promote_cmd.
  if (*state != "trusted") {
    // Only a deprecated skill changes state here; a draft or candidate keeps its state and is just
    // verified.
    if (*state == kDeprecated) {
      if (auto set = skills_registry::set_lifecycle_state(db, name, "draft", false); !set) return set;
      if (auto audit = db.append_skill_audit(name, kDeprecated, "draft", actor, "turned back on", ""); !audit)
        return audit;
    }
    // The verification report is collected and dropped; on failure the person sees the error chain
    // instead.
    std::string discarded;
    // On failure the skill is set to deprecated even if it came in as a draft. The result of that
    // write is ignored so that the verification error is the one returned.
    if (auto verified = verify_skill(db, name, skills_registry::buffer_sink(discarded)); !verified) {
      (void)skills_registry::set_lifecycle_state(db, name, kDeprecated, false);
      return fail(fmt::format("it no longer checks out: {}", verified.error().chain()));
    }
  }
  // Reached only by a skill that was already trusted or has just passed verify_skill.
  return promote_cmd(db, name, actor, std::nullopt, out);
}

Status log_offer(db::Database& db, std::string_view name, std::string_view event, std::string_view detail) {
  // Checked before the database is read, so a wrong event is reported as such even when the skill
  // does not exist either.
  const auto reason = offer_reason(event);
  if (!reason) return fail(fmt::format("unknown offer event '{}' (offered|declined|accepted|ignored)", event));
  auto state = current_state(db, name);
  if (!state) return fail(state.error());
  // The same state is given as from and to: the row records an event, not a transition. The actor
  // is fixed, unlike in turn_off and turn_on, where the caller names it.
  return db.append_skill_audit(name, *state, *state, "user:text", *reason, detail);
}

Status search_semantic_cmd(db::Database& db, std::string_view query, std::size_t top_k,
                           const skills_registry::TextSink& out) {
  auto matches = semantic_skill_search(db, query, top_k);
  if (!matches) return fail(matches.error());
  // Having nothing to match is a normal answer with a hint, not an error.
  if (matches->empty()) return out("No skill embeddings yet (promote a skill to embed it).\n");
  // Shows the number found, which may be lower than the top_k asked for.
  if (auto head = out(fmt::format("Top {} semantic matches for: {}\n", matches->size(), query)); !head)
    return head;
  // Each match is its own call to the sink, and the first failing write ends the listing. Scores
  // are rounded to four decimals, so 0.87654 prints as 0.8765.
  for (const auto& match : *matches)
    if (auto line = out(fmt::format("  {:.4f}  {}\n", match.score, match.skill_name)); !line) return line;
  return {};
}

}  // namespace orv::skill_proposer
