// The run sequence. The numbered steps below keep the order in which the
// process is prepared; commands leave at the first step that serves them.
#include "cli/run.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/command_value.h"
#include "cli/default_schedules.h"
#include "cli/dispatch.h"
#include "cli/entry.h"
#include "cli/invocation_log.h"
#include "cli/parser/parse.h"
#include "cli/running_instances.h"
#include "cli/shared_routines.h"
#include "cli/tree/root.h"
#include "connection_pool/pool.h"
#include "daemon/flush_command.h"
#include "db/core_path.h"
#include "db/database.h"
#include "db/global_database.h"
#include "inject_select/inject_config.h"
#include "inject_select/policy_migration.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/project_root.h"
#include "project/root.h"
#include "util/dotenv.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli {

namespace fs = std::filesystem;

using project::cwd_or_dot;
using project::is_project_root;
using project::print_error_text;
using project::print_line;
using project::print_text;

namespace {

// The count of orv-core processes when the guard refuses the command.
std::optional<std::uint32_t> guard_refusal() {
  const std::uint32_t count = count_running_instances();
  if (!process_guard_refuses(count, process_limit(), true)) return std::nullopt;
  return count;
}

// Ends a command the running-process guard refused.
[[noreturn]] void refuse(std::uint32_t count) {
  const std::uint32_t limit = process_limit();
  std::string lanes = print_running_instances();
  std::string text =
      lanes.empty()
          ? fmt::format("[qo] refused: {} orv-core processes are already running (limit {}). THIS command did "
                        "not run and is not the cause. Try again in a moment.",
                        count, limit)
          : fmt::format("[qo] refused: {} orv-core processes are already running (limit {}) — {}. THIS command "
                        "did not run and is not the cause; whichever lane dominates that list is. Try again in a "
                        "moment.",
                        count, limit, lanes);
  print_error_text(text + "\n");
  print_line(text);  // a closed standard output ends the process with 0 here
  std::exit(75);
}

// Help and usage errors end the process with the status the parser gave.
void finish_parse(const ParseResult& parsed) {
  if (parsed.kind == ParseResult::Kind::Matched) return;
  if (parsed.kind == ParseResult::Kind::Help)
    print_text(parsed.output);
  else
    print_error_text(parsed.output);
  std::exit(parsed.exit_code());
}

}  // namespace

std::uint32_t process_limit() {
  auto v = parse_u64(env::get("ORV_MAX_PROCESSES"));
  if (!v || *v > 0xFFFFFFFFull) return 5;
  return static_cast<std::uint32_t>(*v);
}

bool process_guard_refuses(std::uint32_t count, std::uint32_t limit, bool guarded) {
  return guarded && count > limit;
}

void migrate_legacy_folder(const fs::path& root) {
  std::error_code ec;
  fs::path legacy = root / ".qo";
  fs::path current = root / ".orv";
  auto st = fs::symlink_status(legacy, ec);
  if (ec || st.type() != fs::file_type::directory) return;
  if (fs::symlink_status(current, ec).type() != fs::file_type::not_found) return;
  fs::rename(legacy, current, ec);
  if (!env::is_set("DEBUG")) return;
  if (ec)
    print_error_text(fmt::format("[orv] .qo → .orv migration failed: {}\n", ec.message()));
  else
    print_error_text("[orv] migrated .qo → .orv\n");
}

Status run(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);

  // 1. Parse. Help and usage errors end the process here. Parsing reads
  //    nothing of the environment, so it comes before any file is looked at.
  Cli cli;
  ParseResult parsed;
  {
    parsed = parse_command_line(cli_command_for(words), words);
    finish_parse(parsed);
    auto value = parse_cli_matches(parsed.matches);
    if (!value) {
      print_error_text(fmt::format("error: {}\n\nFor more information, try '--help'.\n", value.error().message()));
      std::exit(2);
    }
    cli = std::move(*value);
  }

  // Each step below that serves commands serves those of its phase; the
  // context gains what the steps before it have prepared.
  const CommandTraits traits = command_traits(cli);
  // The daemon's "evict" drops the server from this process's pool.
  daemon::set_evict_hook(&connection_pool::ConnectionPool::evict);
  DispatchContext context;

  // 2. The nearest .env of a project at or above the working folder. A stray
  //    repository's own .env is never read: it could point this process at
  //    another project, gateway or program.
  if (traits.nearest_env)
    if (auto folder = dotenv::find_upwards(cwd_or_dot(), is_project_root)) dotenv::load_file(*folder / ".env");

  // 3. Commands that need no project.
  if (traits.phase == Phase::NoProject) return dispatch(std::move(cli), context);

  // 4. The project root, settled here once and handed down from here on.
  auto root_or = project::runner_project_root(project::resolve_self_executable());
  if (!root_or) return fail(root_or.error());
  context.root = project::Root{*root_or};
  project::settle_run_root(context.root);
  const fs::path& root = context.root.path;

  // 5. Completing an interrupted rollback belongs to a module that is not
  //    part of this build; the step never stops the run, so it is skipped.

  // 6–7. The injection policy: the one-time migration of the product
  //      folder's file (never of a file ORV_INJECT_CONFIG names), then the
  //      process-wide load. Neither stops the run.
  const fs::path product = root / ".orv";
  if (!env::is_set("ORV_INJECT_CONFIG")) {
    auto migrated = inject_select::migrate_p4_config(product);
    if (!migrated)
      print_error_text(fmt::format("[inject] P4 policy migration skipped: {}\n", migrated.error().chain()));
    else if (*migrated)
      print_error_text(inject_select::p4_migrated_line() + "\n");
  }
  inject_select::inject_config_path(product);

  // 8. Reports and registries served before anything else is opened.
  context.phase = Phase::BeforeOpen;
  if (traits.phase == Phase::BeforeOpen) return dispatch(std::move(cli), context);

  // 9. The project's own .env.
  dotenv::load_file(root / ".env");

  // 11 before 10: the invocation log creates .orv/, after which a legacy .qo
  // folder could never be renamed.
  migrate_legacy_folder(root);

  // 10. One invocation line, secrets masked.
  if (traits.logs) (void)append_invocation_log(root, masked_words(words, parsed));

  // 12. The project's credential variables win over the shell's.
  force_load_credentials(root / ".env");

  // 13. Long-lived roles never inherit a conversation scope or phone-gate
  //     credentials from the shell that started them.
  if (traits.long_lived_role)
    for (const char* name : {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN"})
      env::unset(name);

  // 14. Commands that need the project and its environment but no database
  //     (the worker lifecycle).
  context.phase = Phase::ProjectOnly;
  if (traits.phase == Phase::ProjectOnly) return dispatch(std::move(cli), context);

  // 15. Database paths.
  const fs::path core_db = db::core_db_path(root);
  if (!util::is_valid_utf8(core_db.native())) return fail("Invalid database path (non-UTF8)");
  context.memory_db = root / "memory.db";

  // 16. Safety nets.
  if (traits.arms_safety_nets()) arm_safety_nets(root, traits.arms_watchdog());

  // 17. Commands served before the core database opens.
  context.phase = Phase::MemoryOnly;
  if (traits.phase == Phase::MemoryOnly) return dispatch(std::move(cli), context);

  // 18. The running-process guard, and 19. the core database, opened and
  //     migrated on a thread of its own so that a file another process
  //     holds cannot stall the command beyond the limit. The guard counts
  //     the processes while the file opens, and the open writes nothing
  //     before the guard has let the command run. A command the guard never
  //     refuses does not pay for the count.
  std::optional<std::uint32_t> refused;
  db::Database::WhileOpening guard;
  if (traits.process_guard) guard = [&refused] { return !(refused = guard_refusal()); };
  auto core = db::Database::new_with_timeout(core_db.string(), 10, guard);
  if (refused) refuse(*refused);
  if (!core) return fail(core.error());

  // 20. One reference for the dispatch, one installed process-wide.
  (void)db::install_global_database(*core);
  context.core_db = std::move(*core);
  context.pool = connection_pool::ConnectionPool::global(context.core_db);

  // 21. The default memory schedules; never fails the command.
  seed_memory_compact_schedule(*context.core_db);
  seed_contradiction_scan_schedule(*context.core_db);

  // 22. Dispatch. The servers the command left in the pool are shut down
  //     when it returns (standard input closed, then TERM and KILL to each
  //     group), so a server that saves its state on exit keeps it; the
  //     at-exit kill is only for what a command leaves behind otherwise.
  context.phase = Phase::CoreDatabase;
  const connection_pool::ConnectionPoolPtr pool = context.pool;
  const connection_pool::ReleaseAtScopeEnd release(*pool);
  return dispatch(std::move(cli), context);
}

}  // namespace orv::cli
