// The dispatcher's and the notifier's verbs: one dispatcher tick (under the
// board's dispatch lock) and its report, one notifier pass and its report,
// the dispatcher's switches with today's starts against the cap, and the
// assignees with work in flight.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/db_path.h"
#include "board/report_types.h"
#include "board/tick_lock.h"
#include "board_dispatch/dispatcher.h"
#include "board_dispatch/settings.h"
#include "board_notify/notifier.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/json_array.h"
#include "cli/board_cmd/verbs.h"
#include "db/database.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli::board {

namespace dispatcher = orv::board::dispatcher;

namespace {

// ORV_PROJECT_PATH unchanged when set and valid text, else the working
// folder, else the empty path.
std::filesystem::path project_root() {
  if (auto root = env::get("ORV_PROJECT_PATH")) return std::filesystem::path(*root);
  std::error_code ec;
  // The error_code overload reports an unreadable working folder through ec instead of throwing,
  // and the caller then gets the empty path.
  auto here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : here;
}

// The core database for minting worker tokens: none, silently, without the
// file; none, with one line, when it does not open.
std::shared_ptr<db::Database> core_for_tokens(const std::filesystem::path& root) {
  const auto path = root / "orv-core.db";
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // Tested before the open, so a missing file takes the silent path and never reaches the warning
  // below.
  if (ec || st.type() == std::filesystem::file_type::not_found) return nullptr;
  auto raw = path.u8string();
  std::string text(raw.begin(), raw.end());
  if (!util::is_valid_utf8(text)) text = "orv-core.db";
  auto core = db::Database::new_(text);
  // A failed open does not fail the verb: the reason goes to standard error, which keeps it out of
  // a JSON report on standard output, and the caller gets the same null pointer as for a missing
  // file.
  if (!core) {
    std::fprintf(stderr, "[board.dispatch] could not open orv-core.db for JWT mint: %s\n",
                 core.error().chain().c_str());
    return nullptr;
  }
  return *core;
}

// The dry-run mark exists only in the text form: the heading is "dispatch_tick (dry-run):" for a
// dry run and "dispatch_tick :" otherwise. The JSON form is built from the report alone.
void print_tick_report(const orv::board::TickReport& r, bool json, bool dry_run) {
  if (json) {
    print_json(orv::board::to_json(r));
    return;
  }
  std::string out = fmt::format("dispatch_tick {}:\n", dry_run ? "(dry-run)" : "");
  out += fmt::format("  reclaimed       = {}\n", r.reclaimed);
  out += fmt::format("  crashed         = {}\n", r.crashed);
  out += fmt::format("  timed_out       = {}\n", r.timed_out);
  out += fmt::format("  budget_exceeded = {}\n", r.budget_exceeded);
  out += fmt::format("  promoted        = {}\n", r.promoted);
  out += fmt::format("  spawned         = {}\n", r.spawned);
  out += fmt::format("  spawn_failed    = {}\n", r.spawn_failed);
  out += fmt::format("  gave_up         = {}\n", r.gave_up);
  std::fputs(out.c_str(), stdout);
}

// Labels are padded by hand so that the equals signs line up; a counter with a longer label means
// padding the others again.
void print_notifier_report(const orv::board::notifier::NotifyStats& s, bool json) {
  if (json) {
    print_json(orv::board::notifier::to_json(s));
    return;
  }
  std::string out = "notifier_tick:\n";
  out += fmt::format("  subs_checked   = {}\n", s.subs_checked);
  out += fmt::format("  messages_sent  = {}\n", s.messages_sent);
  out += fmt::format("  send_failures  = {}\n", s.send_failures);
  out += fmt::format("  pruned_subs    = {}\n", s.pruned_subs);
  std::fputs(out.c_str(), stdout);
}

}  // namespace

Status dispatch(const verb::Dispatch& options) {
  auto store = open_board();
  if (!store) return fail(store.error());
  auto cfg = dispatcher::DispatcherConfig::from_env();
  // The option replaces the per-tick limit that from_env put in the configuration; the other
  // settings stay as read.
  cfg.max_parallel_per_tick = options.max;
  const auto root = project_root();
  // Taken before the core file is opened and the tick runs, and kept in a local until the function
  // returns, so the tick and its printed report both fall within its scope. When it cannot be
  // acquired the verb fails without a tick. A dry run takes it too.
  auto lock = orv::board::acquire_tick_lock(orv::board::db_path(), "dispatch");
  if (!lock) return fail(lock.error());
  // May be null; the tick still runs and receives the null pointer.
  auto core = core_for_tokens(root);
  auto report = dispatcher::dispatch_tick(*store, cfg, root, core, options.dry_run);
  if (!report) return fail(report.error());
  print_tick_report(*report, options.json, options.dry_run);
  return {};
}

// Unlike dispatch, this verb acquires no tick lock itself; it passes the board's path to the
// notifier along with the open store.
Status notifier(const verb::Notifier& options) {
  auto store = open_board();
  if (!store) return fail(store.error());
  auto stats = orv::board::notifier::run_notifier_pass(*store, orv::board::db_path());
  if (!stats) return fail(stats.error());
  print_notifier_report(*stats, options.json);
  return {};
}

Status status(const verb::Status&) {
  auto store = open_board();
  if (!store) return fail(store.error());
  const bool real = dispatcher::real_spawn_enabled();
  const bool paused = dispatcher::is_paused();
  const auto cap = dispatcher::max_spawns_per_day();
  // A count that cannot be read does not fail the verb. It is shown as 0, so with a cap of 50 the
  // text "0/50" stands for either no starts today or a failed count.
  auto today = dispatcher::spawns_today(*store);
  std::string out = "orv-board dispatcher status:\n";
  out += fmt::format("  real_spawn:   {} (env ORV_BOARD_REAL_SPAWN)\n", real ? "ON" : "OFF");
  out += fmt::format("  paused:       {} (env ORV_BOARD_PAUSE)\n", paused ? "YES" : "no");
  out += fmt::format("  spawns today: {}/{} (env ORV_BOARD_MAX_SPAWNS_PER_DAY)\n", today ? *today : 0u, cap);
  std::fputs(out.c_str(), stdout);
  return {};
}

Status assignees(const verb::Assignees& options) {
  auto store = open_board();
  if (!store) return fail(store.error());
  auto loads = store->assignee_loads();
  if (!loads) return fail(loads.error());
  // Decided before the empty check, so with --json an empty list is still printed as JSON and the
  // parenthesised sentence appears only in text.
  if (options.json) {
    print_json(json_array(*loads));
    return {};
  }
  if (loads->empty()) {
    std::puts("(no in-flight assignees)");
    return {};
  }
  std::string out;
  // Names are padded to 20 columns, so "alice" gets 15 spaces before the separating one; a longer
  // name is not cut and pushes its count to the right.
  for (const auto& load : *loads) out += fmt::format("{:<20} in_flight={}\n", load.name, load.in_flight);
  std::fputs(out.c_str(), stdout);
  return {};
}

}  // namespace orv::cli::board
