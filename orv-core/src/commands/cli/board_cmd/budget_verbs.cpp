// `board budget set`, `board budget report` and `board run-spend`: a task's
// caps, its spend against them, and the spend a worker reports for its run.
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "board/budget_types.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"
#include "util/json_instances.h"

namespace orv::cli::board {

namespace {

namespace ob = orv::board;
namespace budget_cmd = cmd::board_budget_cmd;

// What `budget report` prints.
struct BudgetReport {
  std::string task_id;
  std::string title;
  ob::TaskSpend spend;
  nlohmann::json caps;  // assembled: keys in byte order
  ob::BudgetCheck state;
};

Status set_caps(const budget_cmd::Set& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  ob::BudgetCaps caps;
  if (options.clear) {
    // Every column to NULL; cap options given alongside are ignored.
    caps.usd_cap.emplace();
    caps.usd_soft_cap.emplace();
    caps.tokens_cap.emplace();
    caps.runtime_seconds_cap.emplace();
  } else {
    if (options.usd_cap) caps.usd_cap.emplace(*options.usd_cap);
    if (options.usd_soft_cap) caps.usd_soft_cap.emplace(*options.usd_soft_cap);
    if (options.tokens_cap) caps.tokens_cap.emplace(*options.tokens_cap);
    if (options.runtime_secs_cap) caps.runtime_seconds_cap.emplace(*options.runtime_secs_cap);
  }
  // One UPDATE (or none when nothing is given), so it is its own transaction.
  if (auto done = db->set_budget(options.id, caps); !done) return fail(done.error());
  project::print_line((options.clear ? "cleared all budget caps on " : "budget caps updated on ") + options.id);
  return {};
}

nlohmann::json caps_object(const ob::Task& task) {
  nlohmann::json caps = nlohmann::json::object();
  caps["runtime_secs_cap"] = util::json_or_null(task.budget_runtime_seconds_cap);
  caps["soft_warned"] = task.budget_soft_warned == 1;
  caps["tokens_cap"] = util::json_or_null(task.budget_tokens_cap);
  caps["usd_cap"] = util::json_or_null(task.budget_usd_cap);
  caps["usd_soft_cap"] = util::json_or_null(task.budget_usd_soft_cap);
  return caps;
}

void print_budget_report(const BudgetReport& report, bool json) {
  if (json) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["task_id"] = report.task_id;
    doc["title"] = report.title;
    doc["spend"] = ob::to_json(report.spend);
    doc["caps"] = nlohmann::ordered_json(report.caps);  // copied in the byte order
    doc["state"] = ob::to_json(report.state);
    print_json(doc);
    return;
  }
  project::print_line(fmt::format("budget report — {} ({})", report.task_id, report.title));
  project::print_line("  spend:");
  project::print_line(fmt::format("    usd           = ${:.4f}", report.spend.usd));
  project::print_line(fmt::format("    tokens        = {}", report.spend.tokens));
  project::print_line(fmt::format("    runtime_secs  = {}", report.spend.runtime_secs));
  project::print_line("  caps:");
  project::print_line("    " + report.caps.dump());
  project::print_line("  state: " + ob::to_json(report.state).dump());
}

Status report(const budget_cmd::Report& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  auto task = db->get_task(options.id);
  if (!task) return fail(task.error());
  if (!*task) return fail(Error("task '" + options.id + "' not found"));
  auto spend = db->task_spend(options.id);
  if (!spend) return fail(spend.error());
  auto state = db->check_budget(options.id);
  if (!state) return fail(state.error());
  print_budget_report({(*task)->id, (*task)->title, *spend, caps_object(**task), *state}, options.json);
  return {};
}

}  // namespace

Status budget(const verb::Budget& options) {
  return options.command.visit([](const auto& sub) -> Status {
    if constexpr (std::is_same_v<std::decay_t<decltype(sub)>, budget_cmd::Set>) return set_caps(sub);
    else return report(sub);
  });
}

Status run_spend(const verb::RunSpend& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // One UPDATE with the additions done by SQLite: concurrent reports of the
  // same run never lose an increment.
  if (auto done = db->add_run_spend(options.run_id, options.tokens, options.usd); !done) return fail(done.error());
  project::print_line(
      fmt::format("reported spend on {}: +{} tokens / +${:.4f}", options.run_id, options.tokens, options.usd));
  return {};
}

}  // namespace orv::cli::board
