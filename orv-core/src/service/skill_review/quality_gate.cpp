// The quality gate over self-made skills; see quality_gate.h.
#include "skill_review/quality_gate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "config/memory_config.h"
#include "db/database.h"
#include "skill_proposer/gateway_store.h"
#include "skill_proposer/real_ask.h"
#include "skill_proposer/trajectories.h"
#include "skill_review/lifecycle.h"
#include "skills_registry/registry.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"
#include "util/errctx.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Asks closer together than this are retries of one need, not a habit.
constexpr std::int64_t kHabitSpanSecs = 21599;

// select_rows turns a missing outcome into an empty text, which is not a failure here, so asks
// without a recorded outcome still count.
bool failed_outcome(std::string_view outcome) { return outcome == "failure" || outcome == "abandoned"; }

// Unix seconds of a stored "%Y-%m-%d %H:%M:%S" text, trimmed; nothing when
// it does not read.
std::optional<std::int64_t> instant_secs(std::string_view text) {
  auto at = user_time::read_pattern(util::trim(text), "%Y-%m-%d %H:%M:%S");
  if (!at) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count();
}

// Reads the trajectories behind one skill, oldest id first, in the column order collect_gate_rows
// expects. Without a conversations table the source column is a plain NULL, which keeps that
// order. The LEFT JOIN keeps trajectories whose conversation row is gone.
Result<std::vector<GateRow>> select_rows(sqlite::Connection& gateway, bool has_conversations,
                                         const skills_registry::LiveAutonomous& skill) {
  bool binds_name = false;
  const std::string condition = gate_condition(skill.provenance, binds_name);
  const std::string sql = fmt::format(
      "SELECT t.conversation_id, {}, COALESCE(t.prompt_excerpt,''), COALESCE(t.created_at,''), "
      "COALESCE(t.outcome,''), t.steps_json\n"
      "               FROM gateway_tool_trajectories t {}\n"
      "              WHERE {} ORDER BY t.id",
      has_conversations ? "c.source" : "NULL",
      has_conversations ? "LEFT JOIN gateway_conversations c ON c.id = t.conversation_id" : "", condition);
  auto statement = gateway.prepare(sql);
  if (!statement) return fail(statement.error());
  // The statement has a ?1 only when gate_condition fell back to the name; binding to a statement
  // without parameters would be an error.
  if (binds_name)
    if (auto bound = statement->bind(1, skill.name); !bound) return fail(bound.error());
  return collect_gate_rows(*statement);
}

}  // namespace

std::string gate_condition(const std::optional<std::string>& provenance, bool& binds_name) {
  std::string ids;
  if (provenance) {
    // Text that does not parse, or is no object, is not an error: ids stays empty and the name is
    // used instead.
    auto doc = util::parse_json(*provenance);
    if (doc && doc->is_object()) {
      auto found = doc->find("trajectory_ids");
      if (found != doc->end() && found->is_array())
        for (const auto& id : *found) {
          // Only integers ever reach the statement text.
          if (!id.is_number_integer()) continue;
          if (!ids.empty()) ids += ',';
          // The parser keeps non-negative integers as unsigned and negative ones as signed, so
          // each is read in its own type. [7, "8", 3.5, 12, -1] gives "7,12,-1".
          ids += id.is_number_unsigned() ? std::to_string(id.get<std::uint64_t>())
                                         : std::to_string(id.get<std::int64_t>());
        }
    }
  }
  // An empty list would select no rows, so without a usable id the selection goes by name.
  binds_name = ids.empty();
  return binds_name ? std::string("t.proposed_skill = ?1") : fmt::format("t.id IN ({})", ids);
}

// Counts as real an ask that comes from the person, is a request and did not fail. Rules 1 and 2
// look at all rows, rules 3 and 5 at the real asks alone, and those two can both be reported.
std::vector<std::string> gate_reasons(const std::vector<GateRow>& rows, std::size_t& real_asks) {
  std::vector<std::string> reasons;
  std::vector<const GateRow*> real;
  bool any_from_person = false;
  bool any_request = false;
  for (const auto& row : rows) {
    const std::optional<std::string_view> source =
        row.source ? std::optional<std::string_view>(*row.source) : std::nullopt;
    const bool from_person = is_direct_ask(row.conversation_id, source);
    const bool request = is_real_request(row.prompt_excerpt);
    // The two flags are kept apart, so they may be set by different rows: a reply from the person
    // and a request from elsewhere pass rules 1 and 2 yet give no real ask.
    any_from_person = any_from_person || from_person;
    any_request = any_request || request;
    if (from_person && request && !failed_outcome(row.outcome)) real.push_back(&row);
  }
  real_asks = real.size();
  // With no rows at all neither flag is set, so an empty history reports rule 1.
  if (!any_from_person)
    reasons.emplace_back("rule 1: none of its asks came from the person (coding/test/background/other channel)");
  else if (!any_request)
    reasons.emplace_back("rule 2: it was learned from replies (\"yes\", \"ok\", a number), not requests");
  if (real.size() >= 2) {
    std::vector<std::int64_t> instants;
    // Times that do not read are left out, so instants can be shorter than real.
    for (const GateRow* row : real)
      if (auto at = instant_secs(row->created_at)) instants.push_back(*at);
    const auto [earliest, latest] = std::minmax_element(instants.begin(), instants.end());
    // The size test must come first, since on an empty list both iterators are the end and may not
    // be read. Asks exactly 6 hours apart give 21600 and pass; one second less gives 21599 and
    // fails.
    if (instants.size() < 2 || *latest - *earliest <= kHabitSpanSecs)
      reasons.emplace_back("rule 3: its asks were all within 6 hours (retries, not a habit)");
    // One real ask with two or more tools is enough to pass.
    if (std::none_of(real.begin(), real.end(), [](const GateRow* row) { return row->tools.size() > 1; }))
      reasons.emplace_back("rule 5: a single tool call — not worth a skill");
  } else if (reasons.empty()) {
    // Added only when rules 1 and 2 were silent, so a skill gets one reason here. One real ask
    // among three rows reads "(1 of 3)".
    reasons.push_back(
        fmt::format("fewer than two real asks behind it ({} of {})", real.size(), rows.size()));
  }
  return reasons;
}

// Lists the live skills, opens the gateway store, then selects, judges and reports them one by
// one. An error ends the run at once; skills retired before it stay retired.
Status quality_gate(db::Database& db, bool apply, const skills_registry::TextSink& out) {
  auto skills = skills_registry::list_autonomous_live(db);
  if (!skills) return fail(skills.error());
  auto gateway = errctx::with_context(open_gateway_read_only(config::memory_config::gateway_db_path()),
                                      [] { return std::string("open gateway.db read-only"); });
  if (!gateway) return fail(gateway.error());
  const bool has_conversations = has_conversations_table(*gateway);

  if (auto head = out(fmt::format("Quality gate over {} self-made skill(s) that are still on{}:\n",
                                  skills->size(), apply ? "" : " (report only — add --apply to retire)"));
      !head)
    return head;

  std::size_t kept = 0, retired = 0;
  for (const auto& skill : *skills) {
    auto rows = select_rows(*gateway, has_conversations, skill);
    if (!rows) return fail(rows.error());
    std::size_t real_asks = 0;
    const auto reasons = gate_reasons(*rows, real_asks);
    const std::string why = fmt::format("{}", fmt::join(reasons, "; "));
    std::string line;
    if (reasons.empty()) {
      line = fmt::format("  ✓ keep    {} ({}) — {} real asks behind it\n", skill.name, skill.lifecycle_state,
                         real_asks);
      // A trusted skill that fails counts as kept too, with or without apply, so the two totals
      // add up to the number of skills listed.
      ++kept;
    } else if (skill.lifecycle_state == "trusted") {
      line = fmt::format("  ! keep    {} (trusted: you promoted it) — would fail: {}\n", skill.name, why);
      ++kept;
    } else if (!apply) {
      line = fmt::format("  ✗ would retire {} ({}) — {}\n", skill.name, skill.lifecycle_state, why);
      ++retired;
    } else {
      // The joined reasons go to retire_skill as well as to the printed line, and that line is
      // written only after the retirement succeeded.
      if (auto done = retire_skill(db, skill.name, skill.lifecycle_state, "system:quality-gate",
                                   "failed quality gate", why);
          !done)
        return done;
      line = fmt::format("  ✗ retired {} ({}) — {}\n", skill.name, skill.lifecycle_state, why);
      ++retired;
    }
    if (auto written = out(line); !written) return written;
  }
  return out(fmt::format(
      "{} kept, {} {}. Nothing was deleted; `orv-core skill promote <name>` brings one back.\n", kept, retired,
      apply ? "retired" : "would be retired"));
}

}  // namespace orv::skill_proposer
