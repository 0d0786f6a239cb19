// The last run of top-level commands: parallel tool runs, brain, server
// switches, MCP attach and serving, conversations, the work log, syncs, the
// board and the lenses (parallel … lenses).
#include "cli/parser/command.h"
#include "cli/tree/groups.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Fills in the Command it is handed instead of returning one, the shape add_serving_verbs passes
// to verbs.add with a name and an about text. Neither value is interpreted here: the intent is
// free text, and the context stays as typed, or absent when not given.
void parallel(Command& c) {
  c.arg(Arg::positional("intent").required().help(
      "Intent for parallel execution (e.g., \"system_performance\", \"codebase_analysis\")"));
  // Handed to the tools as their arguments, which may hold credentials.
  c.arg(Arg::option("context").help("Optional context parameters (JSON format)"));
}

// Keeps the tool list as one text; commas and colons are not split by the tree. A value for --args
// is likewise a single text meant for all the listed tools.
void parallel_custom(Command& c) {
  c.arg(Arg::positional("tools").required().help(
      "Comma-separated list of server:tool pairs (e.g., \"mcp-monitor:get_cpu_info,filesystem:read_file\")"));
  c.arg(Arg::option("args").help("Optional arguments for all tools (JSON format)"));
}

void brain(Command& c) {
  c.arg(Arg::positional("query").required().help("User query to analyze and process"));
  c.arg(Arg::flag("verbose").help("Show detailed output"));
  // Argument names are written with underscores here and typed with dashes, so this one is
  // --test-params on the command line.
  c.arg(Arg::flag("test_params").help("Test parameter generation without executing tools"));
  // -c and --clean are two spellings of one flag, so giving both counts as using it twice and is
  // refused.
  c.arg(Arg::flag("clean").short_name('c').help("Clean mode: output only raw JSON from tools (no formatting)"));
}

// Every option is optional, so a bare `mcp-server` parses. The defaults named in the help texts
// (8787, full, portable) are not declared with default_value: the typed command holds an absent
// value, and whatever reads it has to supply the default. Editing a help text changes no
// behaviour.
void mcp_server(Command& c) {
  c.arg(Arg::option("tool").help("Specific tool to expose (optional)"));
  c.arg(Arg::flag("http").help(
      "Serve MCP over loopback HTTP instead of stdio, so several local clients share ONE orv core "
      "(PLAN-MCP-EGRESS). Always 127.0.0.1 — never routable"));
  // U16 makes the parser refuse anything outside 0 to 65535, so 65536 fails while 0 is accepted.
  // Nothing here ties the port to --http.
  c.arg(
      Arg::option("port").type(ValueType::U16).help("Port for --http (default 8787). The address is not configurable"));
  c.arg(Arg::option("profile").help(
      "What this client may reach: full | dev | memory | custom:a,b Default `full` — a local client is the owner, "
      "and we do not take capability away from the owner on their own machine"));
  // With long_help, -h prints only the first paragraph, without its closing period, and --help
  // prints the whole text. The first line must therefore make sense alone, and the blank line
  // after it must stay.
  c.arg(Arg::option("vault").long_help(
      "Which memory vault `qc_memory_*` may disclose (default: portable).\n"
      "\n"
      "Fixed HERE, at launch, and never readable from a request — the tool schemas have no vault field. A "
      "prompt-injected client cannot ask for a different vault because there is nowhere to ask."));
  c.arg(Arg::flag("allow_remember")
            .help("Let the `memory` profile also call `qc_remember` (capture-lane write). Off by default: a profile "
                  "handed to "
                  "something you do not fully trust should not gain a write channel by accident"));
  c.arg(Arg::option("client_id")
            .help("Who this process is serving, for the audit log. stdio has no registry lookup (one process per "
                  "client, scope "
                  "on argv), so without this a row can only say `unattributed-stdio`. `mcp install` writes it "
                  "automatically"));
}

void sync_mappings(Command& c) {
  c.arg(Arg::positional("server").required().help("Server name to sync mappings for"));
  c.arg(Arg::flag("verbose").help("Show verbose output"));
}


Command by_name(std::string_view name, std::string_view about, std::string_view help) {
  return Command(name).about(about).arg(Arg::positional("name").required().help(help));
}

}  // namespace

// The order of these calls is the order of the verbs in the tree, and the ServingVerbs tests
// compare it name by name. A new verb needs its place in that list too.
void add_serving_verbs(VerbList& verbs) {
  verbs.add("parallel", parallel, "Execute multiple tools in parallel based on intent");
  verbs.add("parallel-custom", parallel_custom, "Execute specific tools in parallel with manual specification");
  verbs.add("brain", brain, "Execute brain command with frontend foundation");
  verbs.add(Command("clear-cache").about("Clear parameter cache"));
  verbs.add(by_name("enable", "Enable an MCP server", "Server name to enable"));
  verbs.add(by_name("disable", "Disable an MCP server", "Server name to disable"));
  // The group builders come from outside this file's anonymous namespace; only the name and the
  // about text are set here, as for conversation, board and lenses.
  verbs.add("mcp", mcp_command, "Attach a local MCP client to orv (install | list | uninstall | print)");
  verbs.add("mcp-server", mcp_server, "Run as MCP server — stdio by default, or loopback HTTP with --http");
  verbs.add("conversation", conversation_command, "Manage conversation recordings and analytics");
  // The message is a single positional, so a text with spaces has to arrive as one quoted
  // argument; a second word is refused.
  verbs.add(Command("log")
                .about("Log work to Lodestar")
                .arg(Arg::positional("message").required().help(
                    "Log message in format \"category: description | key: value\"")));
  verbs.add(Command("sync-docker").about("Sync Docker Desktop MCP servers with LD4 database (KISS method)"));
  verbs.add("sync-mappings", sync_mappings, "Sync ID mappings for a server (auto-discovery)");
  verbs.add("board", board_command,
            "Manage the orv Board (multi-agent task board). Phase 1 ships `board migrate`; full verb table "
            "(create/list/show/complete/...) lands Day 10");
  verbs.add("lenses", lenses_command,
            "Manage installed Lenses (visual rich-rendering modules). Phase 1 ships `lenses list` + `lenses inspect`; "
            "install/uninstall lands in Phase 2");
}

}  // namespace orv::cli
