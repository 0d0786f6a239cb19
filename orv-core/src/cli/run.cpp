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
#include "cli/dispatch.h"
#include "cli/entry.h"
#include "cli/not_available.h"
#include "cli/output.h"
#include "cli/parser/parse.h"
#include "cli/paths.h"
#include "cli/project_root.h"
#include "cli/running_instances.h"
#include "cli/shared_routines.h"
#include "cli/tree/root.h"
#include "db/database.h"
#include "system_log/system_log.h"
#include "util/dotenv.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli {

namespace fs = std::filesystem;

namespace {

template <class... Ts>
bool is_one_of(const CliCommand& c) {
  return (c.template holds<Ts>() || ...);
}

// Whether the command is `mem` followed by one of `names` ("contradictions
// scan" names two words).
bool is_mem_subcommand(const Cli& cli, std::initializer_list<std::string_view> names) {
  const auto* mem = cli.command.get_if<cmd::Mem>();
  if (!mem) return false;
  const std::string path = cmd::mem_path(*mem) + " ";
  for (auto n : names)
    if (path.starts_with(std::string(n) + " ")) return true;
  return false;
}

// The memory-only `mem` sub-commands, served before the core database opens.
bool is_memory_only_mem(const Cli& cli) {
  return is_mem_subcommand(
      cli, {"library", "prompt", "promote", "promote-micro", "compact", "config", "test-extract", "search",
            "context", "profile", "keygen", "extract-status", "reembed", "reextract", "hygiene", "digest",
            "classify-hidden", "use-share", "health", "retrieval-bench", "inject-bench", "render", "janitor",
            "pin", "edit", "unpin"});
}

// Refuses the command when too many orv-core processes already run.
void apply_process_guard(const Cli& cli) {
  const std::uint32_t limit = process_limit();
  const std::uint32_t count = count_running_instances();
  if (!process_guard_refuses(count, limit, guarded_by_process_limit(cli))) return;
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

bool arms_safety_nets(const Cli& cli) {
  if (is_one_of<cmd::Daemon, cmd::Worker, cmd::RuntimeStatus, cmd::Update, cmd::McpServer>(cli.command)) return false;
  return !is_mem_subcommand(cli, {"library", "extract-gateway", "bench-extract", "keygen", "reembed", "reextract",
                                  "digest", "health", "retrieval-bench", "inject-bench", "import", "extract-import",
                                  "capture-ide", "contradictions scan"});
}

bool arms_watchdog(const Cli& cli) {
  if (!arms_safety_nets(cli)) return false;
  if (is_one_of<cmd::SelfImproveDashboard, cmd::StartMonitoring>(cli.command)) return false;
  // Without a refresh interval the dashboard prints once and ends like any
  // other report; with one it redraws until stopped.
  if (const auto* dashboard = cli.command.get_if<cmd::HealthDashboard>())
    return dashboard->refresh == 0;
  return true;
}

bool guarded_by_process_limit(const Cli& cli) {
  return !is_one_of<cmd::Daemon, cmd::Worker, cmd::RuntimeStatus, cmd::Update, cmd::McpServer, cmd::Board, cmd::Lenses>(cli.command);
}

bool process_guard_refuses(std::uint32_t count, std::uint32_t limit, bool guarded) {
  return guarded && count > limit;
}

bool logs_invocation(const Cli& cli) { return !is_one_of<cmd::Context, cmd::Daemon, cmd::Worker, cmd::Sock>(cli.command); }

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
    const Command root = build_cli_command();
    parsed = parse_command_line(root, words);
    finish_parse(parsed);
    auto value = parse_cli_matches(parsed.matches);
    if (!value) {
      print_error_text(fmt::format("error: {}\n\nFor more information, try '--help'.\n", value.error().message()));
      std::exit(2);
    }
    cli = std::move(*value);
  }

  // 2. The version needs nothing else.
  if (cli.command.holds<cmd::Version>()) {
    print_line(fmt::format("{} v{}", "orv-core", ORV_VERSION));
    return {};
  }

  // 3. The nearest .env of a project at or above the working folder. A stray
  //    repository's own .env is never read: it could point this process at
  //    another project, gateway or program.
  if (auto folder = dotenv::find_upwards(cwd_or_dot(), is_project_root)) dotenv::load_file(*folder / ".env");

  // Commands that need no project.
  if (is_one_of<cmd::Brand, cmd::Cloud, cmd::Home>(cli.command)) return fail(not_available(cli.path));

  // 4. The project root.
  auto root_or = runner_project_root(resolve_self_executable());
  if (!root_or) return fail(root_or.error());
  const fs::path root = *root_or;

  // 5–7. Completing an interrupted rollback and the inject-policy migration
  //      belong to modules that are not part of this build; these steps never
  //      stop the run, so they are skipped.

  // 8. Reports and registries served before anything else is opened.
  if (is_one_of<cmd::Builds, cmd::Stacks, cmd::Vocab, cmd::Turn, cmd::Replay, cmd::ReplayArms, cmd::Findings, cmd::Loops, cmd::Brief, cmd::Capture, cmd::Summaries,
                cmd::Connections, cmd::Flows, cmd::Checkup, cmd::RuntimeStatus, cmd::Service, cmd::ContextTruth>(cli.command))
    return fail(not_available(cli.path));

  // 9. The project's own .env.
  dotenv::load_file(root / ".env");

  // 11 before 10: the invocation log creates .orv/, after which a legacy .qo
  // folder could never be renamed.
  migrate_legacy_folder(root);

  // 10. One invocation line, secrets masked.
  if (logs_invocation(cli)) (void)append_invocation_log(root, masked_words(words, parsed));

  // 12. The project's credential variables win over the shell's.
  force_load_credentials(root / ".env");

  // 13. Long-lived roles never inherit a conversation scope or phone-gate
  //     credentials from the shell that started them.
  if (is_one_of<cmd::Daemon, cmd::Worker>(cli.command))
    for (const char* name : {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN"})
      env::unset(name);

  // 14. Worker lifecycle.
  if (cli.command.holds<cmd::Worker>()) return fail(not_available(cli.path));

  // 15. Database paths.
  const fs::path core_db = root / "orv-core.db";
  if (!util::is_valid_utf8(core_db.native())) return fail("Invalid database path (non-UTF8)");
  const fs::path memory_db = root / "memory.db";

  // 16. Safety nets.
  if (arms_safety_nets(cli)) arm_safety_nets(root, arms_watchdog(cli));

  // 17. Commands served before the core database opens.
  if (const auto* ctx = cli.command.get_if<cmd::Context>()) {
    if (ctx->base_only || ctx->memories_only || ctx->stdin) return fail(not_available(cli.path));
  }
  if (is_one_of<cmd::Sock, cmd::Workspace, cmd::Interview>(cli.command) || is_memory_only_mem(cli))
    return fail(not_available(cli.path));

  // 18. Running-process guard.
  apply_process_guard(cli);

  // 19. The core database, opened and migrated on a thread of its own so
  //     that a file another process holds cannot stall the command beyond
  //     the limit.
  auto core = db::Database::new_with_timeout(core_db.string(), 10);
  if (!core) return fail(core.error());

  // 20. One reference for the dispatch, one installed process-wide.
  (void)install_global_database(*core);

  // 21. Seeding the default schedules comes with the scheduler.
  DispatchContext dispatch_context{root, std::move(*core), memory_db};

  // 22. Dispatch.
  return dispatch(std::move(cli), dispatch_context);
}

}  // namespace orv::cli
