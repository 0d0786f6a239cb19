// Re-weighting of the automatic trigger routes of self-made skills.
#include "skill_review/routing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/intents.h"
#include "db/skill_learning.h"
#include "skill_commands/trigger_sync.h"
#include "skills_registry/registry.h"

namespace orv::skill_proposer {

namespace {

using skills_registry::TextSink;
using skills_registry::write_line;

// Moves the trigger priorities of autonomous skills according to how the prompts they caught
// ended. optimize_routing gathers the rows into one group per skill, reads the outcomes of each
// group's keywords, and passes them through blended_route_rate and priority_for_rate. Groups are
// handled one after another, and the first failing database call or output write ends the run with
// no rollback here. The rate is saved as the new rolling rate, so a run that writes feeds the
// blend of the next.
constexpr std::int64_t kMinSample = 3;
// The two weights sum to 1, so blending two rates within 0..1 stays within 0..1.
constexpr double kRunWeight = 0.4;
constexpr double kStoredWeight = 0.6;
constexpr std::int32_t kLowest = 20;
constexpr std::int32_t kHighest = 60;

struct Group {
  std::vector<std::string> keywords;  // in the order the rows were read
  std::int32_t priority = 0;          // the lowest of its rows
};

}  // namespace

double blended_route_rate(std::int64_t successes, std::int64_t failures,
                          std::optional<double> stored_rate) {
  // Needs at least one decided outcome, since 0/0 gives NaN here. optimize_routing ensures that by
  // skipping groups below kMinSample first.
  const double rate = static_cast<double>(successes) / static_cast<double>(successes + failures);
  return stored_rate ? kRunWeight * rate + kStoredWeight * *stored_rate : rate;
}

std::int32_t priority_for_rate(double rate) {
  const double value = std::round(40.0 * rate + 20.0);
  std::int32_t priority = 0;
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so those cases
  // are settled before the cast. NaN becomes 0, which the clamp lifts to 20.
  if (std::isnan(value))
    priority = 0;
  else if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    priority = std::numeric_limits<std::int32_t>::max();
  else if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    priority = std::numeric_limits<std::int32_t>::min();
  else
    priority = static_cast<std::int32_t>(value);
  return std::clamp(priority, kLowest, kHighest);
}

Status optimize_routing(db::Database& db, bool dry_run, const TextSink& out) {
  auto self_made = db.autonomous_skill_names();
  if (!self_made) return fail(self_made.error());
  if (self_made->empty())
    return write_line(out, "No autonomous-origin skills promoted yet — nothing to optimize.");

  auto rows = db.list_skill_intent_keywords();
  if (!rows) return fail(rows.error());
  std::map<std::string, Group> groups;  // by skill name bytes
  for (const db::SkillTriggerRow& row : *rows) {
    if (row.skill_name.empty() || !self_made->contains(row.skill_name)) continue;
    auto [it, fresh] = groups.try_emplace(row.skill_name);
    Group& group = it->second;
    // A fresh group holds priority 0, so its first row must assign; a minimum against 0 would
    // stick there. Rows at 40 and 60 give 40.
    group.priority = fresh ? row.priority : std::min(group.priority, row.priority);
    group.keywords.push_back(row.keyword);
  }
  if (groups.empty())
    return write_line(out, fmt::format("No autonomous skill trigger rows to optimize ({} autonomous skill(s) "
                                       "have no active triggers yet).",
                                       self_made->size()));

  std::size_t examined = 0, reweighted = 0;
  for (const auto& [name, group] : groups) {
    ++examined;
    auto outcomes = db.keyword_route_outcomes(group.keywords);
    if (!outcomes) return fail(outcomes.error());
    const std::int64_t routes = outcomes->fired, ok = outcomes->succeeded, bad = outcomes->failed;
    // Only decided outcomes count towards the sample: five routes with two successes and no
    // failure are still skipped. The skip comes before the metrics write, so the stored rate stays
    // as it was.
    if (ok + bad < kMinSample) {
      if (auto s = write_line(out, fmt::format("  · {}: {} routes ({}✓/{}✗) — below min sample {}, unchanged @ {}",
                                               name, routes, ok, bad, kMinSample, group.priority));
          !s)
        return s;
      continue;
    }
    auto metrics = db.skill_metrics(name);
    if (!metrics) return fail(metrics.error());
    const double rate =
        blended_route_rate(ok, bad, *metrics ? (*metrics)->rolling_success_rate : std::nullopt);
    const std::int32_t next = priority_for_rate(rate);
    // Comes before the priority comparison, so a skill that keeps its priority still has its new
    // rate stored.
    if (!dry_run)
      if (auto s = skill_metrics::upsert(db, name, routes, ok, bad, rate); !s) return s;
    if (next == group.priority) {
      if (auto s = write_line(out, fmt::format("  = {}: stays @ {} (rate {:.2f}, {}✓/{}✗ over {} routes)", name,
                                               next, rate, ok, bad, routes));
          !s)
        return s;
      continue;
    }
    std::string line = fmt::format("  Δ {}: {} → {}  (rate {:.2f}, {}✓/{}✗ over {} routes)", name,
                                   group.priority, next, rate, ok, bad, routes);
    if (dry_run) {
      line += " [dry-run]";
    } else {
      // Every keyword of the group gets the same priority: rows at 40 and 60 both move to 34 when
      // the rate is 0.35.
      for (const std::string& keyword : group.keywords) {
        auto wrote = skill_commands::register_skill_trigger(db, keyword, name, next,
                                                            skill_commands::TriggerClaim::OwnAutomatic);
        if (!wrote) return fail(wrote.error());
      }
      // The audit entry follows the trigger writes, so a failed write returns before a change is
      // recorded as done.
      const std::string detail = fmt::format("priority {}->{} rate={:.2f} {}/{} over {} routes", group.priority,
                                             next, rate, ok, bad, routes);
      if (auto s = db.append_skill_audit(name, std::nullopt, std::nullopt, "optimizer", "reweight", detail); !s)
        return s;
    }
    if (auto s = write_line(out, line); !s) return s;
    ++reweighted;
  }
  return write_line(out, fmt::format("{} skill(s) examined, {} re-weighted{}.", examined, reweighted,
                                     dry_run ? " (dry-run, no writes)" : ""));
}

}  // namespace orv::skill_proposer
