// The budget rule and the JSON forms of TaskSpend and BudgetCheck.
#include "board/budget_types.h"

#include "util/json_instances.h"

namespace orv::board {

// The switch has no default, so a compiler can warn when a new kind lacks its text. The return
// after it covers a value outside the enum.
std::string_view cap_kind_text(CapKind kind) {
  switch (kind) {
    case CapKind::Usd:
      return "usd";
    case CapKind::Tokens:
      return "tokens";
    case CapKind::RuntimeSecs:
      return "runtime_secs";
  }
  return "usd";
}

// Hard caps are tested before the soft one, so a task past both reports Exceeded. With a cap of 10
// and a soft cap of 8, spending 9 gives SoftWarning{9, 8} and spending 10 gives Exceeded{Usd, 10,
// 10}. An unset cap is skipped.
BudgetCheck judge_budget(const Task& task, const TaskSpend& spend) {
  using Exceeded = BudgetCheck::Exceeded;
  // `>=` on doubles is false whenever either side is NaN, which is the rule.
  if (task.budget_usd_cap && spend.usd >= *task.budget_usd_cap)
    return {Exceeded{CapKind::Usd, spend.usd, *task.budget_usd_cap}};
  // Compared as integers and widened to double only for the answer, so large counts lose no
  // precision in the decision.
  if (task.budget_tokens_cap && spend.tokens >= *task.budget_tokens_cap)
    return {Exceeded{CapKind::Tokens, static_cast<double>(spend.tokens), static_cast<double>(*task.budget_tokens_cap)}};
  if (task.budget_runtime_seconds_cap && spend.runtime_secs >= *task.budget_runtime_seconds_cap)
    return {Exceeded{CapKind::RuntimeSecs, static_cast<double>(spend.runtime_secs),
                     static_cast<double>(*task.budget_runtime_seconds_cap)}};
  // Once budget_soft_warned is non-zero the same spend counts as within budget. The flag is only
  // read here; setting it is up to the caller.
  if (task.budget_usd_soft_cap && spend.usd >= *task.budget_usd_soft_cap && task.budget_soft_warned == 0)
    return {BudgetCheck::SoftWarning{spend.usd, *task.budget_usd_soft_cap}};
  // An empty initialiser gives the variant its first alternative, WithinBudget, so that one has to
  // stay first.
  return {};
}

// ordered_json keeps keys in the order they are inserted, so these lines fix the order of the
// output.
nlohmann::ordered_json to_json(const TaskSpend& spend) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["usd"] = spend.usd;
  out["tokens"] = spend.tokens;
  out["runtime_secs"] = spend.runtime_secs;
  return out;
}

nlohmann::ordered_json to_json(const BudgetCheck& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (const auto* soft = std::get_if<BudgetCheck::SoftWarning>(&check.state)) {
    out["state"] = "soft_warn";
    out["used"] = soft->used;
    out["soft"] = soft->soft;
  } else if (const auto* hard = std::get_if<BudgetCheck::Exceeded>(&check.state)) {
    out["state"] = "hard_exceeded";
    out["kind"] = cap_kind_text(hard->kind);
    out["used"] = hard->used;
    out["cap"] = hard->cap;
  } else {
    // Reached for WithinBudget, the one alternative not tested above.
    out["state"] = "ok";
  }
  return out;
}

}  // namespace orv::board
