// Top-level commands version, update, sock, tools, prompts, resources,
// capabilities, call, call-group and recipe.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Adds a group of top-level commands to the list passed to add_catalogue_verbs. Small commands are
// handed over ready-built; larger ones come as a name, a function that attaches the arguments, and
// a help text. The functions only declare what the parser accepts: a rule that stands just in a
// help text, such as an option meant to go with --components, is not enforced here and is left to
// the handler.
void update(Command& c) {
  c.arg(Arg::flag("check").help("Check for available update without installing"));
  c.arg(Arg::flag("rollback").help("Restore databases + binaries from most recent backup"));
  // Names are declared with underscores and typed with dashes: this one is `--rollback-db` on the
  // command line. The placeholder of an option keeps the underscore, as in `--rollback-from
  // <ROLLBACK_FROM>`.
  c.arg(Arg::flag("rollback_db").help("Restore only databases from most recent backup (keep new binaries)"));
  c.arg(Arg::flag("rollback_binaries").help("Restore only binaries from most recent backup (keep new DBs)"));
  c.arg(Arg::option("rollback_from").help("Restore from a specific backup ID (see --list-backups)"));
  c.arg(Arg::flag("list_backups").help("List all available backups with sizes and versions"));
  c.arg(Arg::option("pin_backup").help("Pin a backup so it is never auto-pruned"));
  c.arg(Arg::flag("clean_backups").help("Prune old backups (keeps last 3 + all pinned)"));
  c.arg(Arg::flag("components").help("Update MCP servers, skills, and scripts interactively"));
  // The tie to --components exists in the help text alone. `update --all --yes` parses, and the
  // handler then sees both flags set with components off.
  c.arg(Arg::flag("all").help("With --components: update all without prompting"));
  // One value, not a repeated option: `1,3,5` arrives as a single text and is split by the
  // handler.
  c.arg(Arg::option("select").help("With --components: pre-select components by number (e.g. 1,3,5)"));
  c.arg(Arg::flag("yes").help("With --components: accept all without prompting (non-interactive)"));
  c.arg(Arg::flag("dry_run").help("Show what would change without making any modifications"));
  c.arg(Arg::flag("json").help(
      "JSON output: with --check, one object ({current, latest, update_available, …}); with --components "
      "--dry-run, the component list"));
  // Hidden options still parse, but they are left out of the help and out of the suggestions for
  // mistyped names. The parent process depends on the exact spelling `--unattended-from`, so a
  // rename has to be made on both sides.
  c.arg(Arg::option("unattended_from")
            .hidden()
            .help("Internal. Set by `qo update` when it re-execs the freshly-installed binary to run the component "
                  "phase: takes the extracted release root to apply, uses the unattended (first-party only) "
                  "allowlist computed by THIS binary's policy, and exits non-zero on failure so the parent can "
                  "report accurately. Not intended for direct use"));
}

// The three words in the help are not declared as the permitted values, so another word, such as
// `reload-everything`, parses as well and reaches the handler.
void sock(Command& c) {
  c.arg(Arg::positional("cmd").required().help("Command to send: prompt, flush, status"));
  c.arg(Arg::flag("stdin").help("Read hook JSON from stdin"));
}

// Has its own function instead of using server_view because it needs --live next to the server
// name; the other server views refuse that flag.
void tools(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name"));
  c.arg(Arg::flag("live").help(
      "Spawn the server live and re-discover its tools (SLOW: live MCP spawn + re-embed — minutes). "
      "PLAN-OPERATOR-SURFACE P1-b: live rediscovery is a deliberate operator action, never a mid-turn one"));
}

// prompts, resources and capabilities: one server name and nothing else.
Command server_view(std::string_view name, std::string_view about) {
  Command c(name);
  c.about(about);
  c.arg(Arg::positional("name").required().help("Server name"));
  return c;
}

// Positionals are filled in the order they are declared: `call fs read_file {}` gives server, tool
// and args. Swapping two of these lines would change the meaning of existing command lines without
// any parse error.
void call(Command& c) {
  c.arg(Arg::positional("server").required().help("Server name"));
  c.arg(Arg::positional("tool").required().help("Tool name"));
  // Tool arguments may hold credentials the tool needs.
  c.arg(Arg::positional("args").help("Tool arguments (JSON)"));
  c.arg(Arg::option("query").help("Query context for parameter generation"));
}

void call_group(Command& c) {
  // The spec carries every step's tool arguments, credentials included.
  c.arg(Arg::positional("spec").required().help("Group spec JSON. Use `-` to read it from stdin"));
  // The type makes the parser check the number: 0 and 8 pass, while 2.5, -1 and an empty text are
  // refused. No default is declared, so an absent width stays absent and the handler can tell it
  // from an explicit 4.
  c.arg(Arg::option("width")
            .type(ValueType::Usize)
            .help("Override the rolling window (default 4, or $ORV_GRAPH_WIDTH)"));
  c.arg(Arg::flag("text").help("Human-readable output instead of JSON"));
}


}  // namespace

void add_catalogue_verbs(VerbList& verbs) {
  // No arguments are attached, so any further word or flag after `version` is refused.
  verbs.add(Command("version").about("Show version information"));
  verbs.add("update", update, "Check for and install updates");
  verbs.add("sock", sock, "Socket relay — send command to daemon via Unix socket (no DB open)");
  verbs.add("tools", tools,
            "Show tools for a specific server (reads the instant orv-core.db catalog by default; pass --live to spawn "
            "the server and re-discover)");
  verbs.add(server_view("prompts", "Show prompts for a specific server"));
  verbs.add(server_view("resources", "Show resources for a specific server"));
  verbs.add(server_view("capabilities", "Show all capabilities for a specific server"));
  verbs.add("call", call, "Call a tool on a server");
  // The first paragraph doubles as the short text: `-h` and the root command list show it without
  // its final full stop, and the paragraphs after the blank line appear under `--help`. It
  // therefore has to make sense by itself, and the blank line must stay.
  verbs.add_long("call-group", call_group,
                 "Run one `together:` block of a graph skill in THIS process (PLAN-GRAPH-SKILLS P0).\n"
                 "\n"
                 "Takes a JSON group spec — "
                 "`{\"group\":\"…\",\"width\":N,\"steps\":[{server,tool,args,id,on_fail,timeout_ms},…]}` or a bare "
                 "array of steps — and returns one JSON outcome with per-branch states and a settled/expected count. "
                 "Branches on the SAME server are serialized (one request in flight per MCP client); everything else "
                 "runs in a rolling window (default 4).\n"
                 "\n"
                 "Exists so fan width does not multiply `orv-core` processes: the scheduler's safety valve counts "
                 "them, and one process per STEP would defer every due task for the length of the fan.");
  verbs.add_long("recipe", recipe_command,
                 "Compile a graph RECIPE to actions.json, or show a skill's graph as a recipe.\n"
                 "\n"
                 "One compiler, called by every surface (chat, the wizard, the CLI, the proposer) so none of them "
                 "can form a private opinion about what `need: 2 of 3` means. PLAN-GRAPH-SKILLS P1 / §15 Q1.");
}

}  // namespace orv::cli
