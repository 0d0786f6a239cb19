// Top-level commands credentials, list, list-skills, context, mem, bootstrap,
// daemon and worker.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {


// Declares the command-line shape of eight top-level verbs, from credentials to worker, without
// running them. add_server_memory_verbs registers each verb in the VerbList, and a builder
// function, where one is given, adds the arguments and subcommands to the Command passed in.
// Option names written with underscores are typed with hyphens, so base_only becomes --base-only.
// The tests compare the order of the verbs and of the daemon and worker subcommands.
void list_skills(Command& c) {
  c.arg(
      Arg::flag("detailed").help("Show detailed information (version, file path, required tools)"));
  c.arg(Arg::option("filter").help("Filter skills by keyword (searches name and description)"));
}

// No conflicts are declared, so contradictory modes such as --base-only with --memories-only parse
// together and are left to the handler. A prompt that is absent differs from one given as empty.
void context(Command& c) {
  c.arg(Arg::flag("base_only").help("Workspace bootstrap only (for SessionStart hook)"));
  c.arg(Arg::flag("memories_only")
            .help("Return only relevant memories + file pointers (lightweight per-prompt mode)"));
  c.arg(Arg::option("prompt").help("Prompt for targeted memory lookup (for UserPromptSubmit)"));
  c.arg(Arg::flag("stdin").help("Read JSON with prompt from stdin (hook passes through)"));
  c.arg(
      Arg::flag("json").help("Output JSON {\"additional_context\": \"...\"} for Cursor "
                             "sessionStart (use with --base-only)"));
}


void bootstrap(Command& c) {
  c.arg(Arg::option("workspace"));
}

// The order start, stop, ensure, install, uninstall matches indexes 0 to 4 of the parsed command,
// which the tests pin.
void daemon(Command& c) {
  c.subcommand(Command("start")
                   .about("Start memory daemon (watch MEMORY.md, memory/ for changes)")
                   .arg(Arg::option("workspace"))
                   .arg(Arg::flag("background")
                            .help("Fork into background and exit parent (used by hooks)")));
  c.subcommand(Command("stop").about(
      "Stop the daemon (SIGTERM via .orv/daemon.pid, so its handlers reap children)"));
  c.subcommand(
      Command("ensure").about("Ensure daemon is running (start if not, no-op if already running). "
                              "Safe to call repeatedly"));
  c.subcommand(Command("install").about(
      "Install daemon for 24/7 (launchd on macOS, systemd user on Linux)"));
  c.subcommand(
      Command("uninstall").about("Remove installed daemon (launchd plist or systemd unit)"));
  c.subcommand_required();
}

void worker(Command& c) {
  // Start takes no workspace, unlike the daemon's start, and passing one is refused.
  c.subcommand(
      Command("start").about("Start the CLI worker (socket server)").arg(Arg::flag("background")));
  c.subcommand(Command("ensure").about("Ensure worker is running (start in background if not)"));
  c.subcommand(Command("stop").about("Stop the worker"));
  // A request may carry keys or tokens for the tool it calls.
  c.subcommand(Command("send")
                   .about("Send a JSON request to the worker and print response")
                   .arg(Arg::option("json").required().secret()));
  c.subcommand_required();
}

}  // namespace

// These calls fix the order of the verbs in the tree; the tests expect the eight directly after
// integrations.
void add_server_memory_verbs(VerbList& verbs) {
  verbs.add("credentials", credentials_command, "Manage server credentials (API keys, tokens, etc.)");
  // With no arguments or subcommands to add, list needs no builder, so a finished Command is
  // handed over instead.
  verbs.add(Command("list").about("List all connected servers"));
  verbs.add("list-skills", list_skills, "List all available orv skills");
  verbs.add("context", context,
            "Return context for Claude Code hooks (workspace bootstrap + prompt-targeted memories)");
  verbs.add("mem", mem_command, "Memory system (flush, setup)");
  verbs.add("bootstrap", bootstrap,
            "First-run: create the workspace directory and its configuration. The context files (MEMORY.md, TOOLS.md, "
            "HEARTBEAT.md) are written by the daemon, not seeded");
  verbs.add("daemon", daemon, "Memory daemon (file watcher, re-index on change)");
  verbs.add("worker", worker, "Long-lived CLI worker (socket server; use to avoid per-request spawns)");
}

}  // namespace orv::cli
