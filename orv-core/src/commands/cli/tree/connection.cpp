// Top-level commands workspace, interview, connect, oauth-begin,
// oauth-complete and integrations.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Declares the commands that prepare a workspace and connect it to MCP servers, and registers them
// through add_connection_verbs. Each function receives a command that already has its name and
// help text, and attaches sub-commands or arguments to it. `workspace`, `interview` and
// `integrations` are groups that do nothing without a sub-command; `connect` and the OAuth
// commands act directly. Formats such as \"type:json_config\" are described in help texts alone,
// so the values leave the parser as plain text.
void workspace(Command& c) {
  c.subcommand(Command("retire")
                   .about("Archive workspace files that no live code reads any more "
                          "(PLAN-CONTEXT-THAT-MAINTAINS-ITSELF P11.4). Moves them to backups/retired-<date>/ — never "
                          "deletes — and REFUSES any file that still has a reader, naming the reader. Prints who "
                          "used to read each file and what took over. Run with --dry-run first")
                   .arg(Arg::flag("dry_run").help("Print the plan and move nothing")));
  // Without --write the card goes to stdout, so a plain `workspace render` changes no file
  // according to its help.
  c.subcommand(Command("render")
                   .about("Render the capability card to stdout (or to .orv/workspace/TOOLS.md)")
                   .arg(Arg::flag("write").help("Write the card to `.orv/workspace/TOOLS.md` instead of stdout"))
                   .arg(Arg::flag("json")));
  c.subcommand_required();
}

// The sub-commands take no arguments: `status` reports and `reset` forgets, so a further word
// after either one is refused.
void interview(Command& c) {
  c.subcommand(Command("status").about(
      "Which questions are answered, skipped, or still to come — and the two clocks (ORV_REVIEW_AFTER_DAYS, "
      "ORV_INTERVIEW_REOFFER_DAYS) as set"));
  c.subcommand(Command("reset").about(
      "Forget every answer and skip so the interview starts over. The pins earlier answers made are NOT removed — "
      "they are the user's words; unpin them on the Pinned tab if they should go too"));
  c.subcommand_required();
}

void connect(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name"));
  // The command may be missing just when --url is present: `connect fs` is refused, while `connect
  // fs --url` with an address parses. Positionals fill in declared order, so a word after the name
  // still lands here first, even when --url is used.
  c.arg(Arg::positional("command").required().required_unless("url").help(
      "Command to run (e.g., \"npx\", \"node\", \"./bin/server\") or HTTP URL for remote servers. Not needed with "
      "--url (the documented remote form failed to parse without it: G-M2)"));
  // Takes however many words are left, for example `-y`-free lists like `npx pkg dir`, where `npx`
  // is the command and the other two land here. It has to stay the last positional, since one
  // declared after it would find no words left.
  c.arg(Arg::positional("args").repeated().help("Command arguments (ignored if command is HTTP URL)"));
  c.arg(Arg::option("url").help("Remote server URL (alternative to command for HTTP servers)"));
  c.arg(Arg::option("api_key").secret().help("API key for remote servers (sets Authorization header)"));
  c.arg(Arg::option("headers").secret().help(
      "Custom headers for remote servers (JSON string or \"key:value,key2:value2\")"));
  c.arg(Arg::flag("validate").help("Validate server before adding to database"));
  // Repeated by design, so several directories arrive as a list. Compare --auto-approve below,
  // which is one text with commas inside.
  c.arg(Arg::option("allowed_dirs")
            .repeated()
            .help("Allowed directories for filesystem servers (multiple dirs allowed)"));
  c.arg(Arg::option("sampling_config").help("Sampling configuration in format \"type:json_config\""));
  // Differs from the sampling format by a middle field: type, enabled, then the JSON. JSON
  // contains colons of its own, so whoever splits the text must stop after the second one.
  c.arg(Arg::option("notification_config")
            .help("Notification configuration in format \"type:enabled:json_config\""));
  c.arg(Arg::option("approval_policy").help("Approval policy for sensitive operations (strict, relaxed, auto)"));
  c.arg(Arg::flag("progress_tracking").help("Enable progress tracking for long-running operations"));
  c.arg(Arg::option("auto_approve").help("Auto-approve specific operation types (comma-separated)"));
  // The three names are not declared as a closed set, so a misspelt transport passes the parser
  // and has to be caught later.
  c.arg(Arg::option("transport").help(
      "Transport type override (\"http\", \"sse\", or \"auto\" for auto-detection)"));
}

void oauth_begin(Command& c) {
  c.arg(Arg::positional("server").required().help("Server name (how it will be stored in mcp_servers)"));
  c.arg(Arg::positional("mcp_url").required().help("MCP server URL (e.g., https://mcp.example.com/mcp)"));
  // An option that must be given: it is named on the command line instead of becoming a third
  // positional, and leaving it out is a parse error.
  c.arg(Arg::option("redirect_uri")
            .required()
            .help("Redirect URI for the OAuth callback (must match provider registration)"));
  // No link to the secret is declared, so either of the two can be given without the other and
  // still parse.
  c.arg(Arg::option("client_id").help("OAuth client ID (skip DCR, use manual credentials)"));
  c.arg(Arg::option("client_secret").secret().help("OAuth client secret"));
}

void integrations(Command& c) {
  // Both flags are independent: --json changes the form of the output and --all widens the set of
  // servers listed.
  c.subcommand(Command("list")
                   .about("List connected HTTP integrations (OAuth + API-key remote MCP servers)")
                   .arg(Arg::flag("json").help("Output as JSON instead of table"))
                   .arg(Arg::flag("all").help("Include HTTP servers without credentials (orphan / pending entries)")));
  c.subcommand(Command("disconnect")
                   .about("Disconnect an integration (delete credentials + deactivate server)")
                   .arg(Arg::positional("name").required().help(
                       "Integration name (e.g. \"cloudflare\", \"notion-custom\")")));
  // Takes the same required name as `disconnect`, but is described as running a live discovery, so
  // expect it to contact the server.
  c.subcommand(Command("test")
                   .about("Verify an integration by running live tool discovery")
                   .arg(Arg::positional("name").required().help("Integration name")));
  c.subcommand_required();
}

}  // namespace

void add_connection_verbs(VerbList& verbs) {
  verbs.add("workspace", workspace,
            "Render the capability card (PLAN-CONTEXT-THAT-MAINTAINS-ITSELF P6) — the generated replacement for the "
            "hand-typed TOOLS.md. The CLI verb list comes from THIS binary's orv-cli tree, so it cannot drift the "
            "way a transcribed list did for four months");
  verbs.add("interview", interview,
            "The onboarding interview (PLAN-CONTEXT-THAT-MAINTAINS-ITSELF P1.6): the questions a new assistant asks on "
            "day one. `status` shows what has been answered or skipped; `reset` forgets that so it asks again");
  verbs.add("connect", connect, "Connect to an MCP server and discover all capabilities");
  verbs.add("oauth-begin", oauth_begin,
            "Begin OAuth flow for a remote MCP server (headless, for gateway use) Performs Dynamic Client Registration "
            "(DCR) + PKCE, saves state, prints JSON. Pass --client-id / --client-secret to skip DCR (manual OAuth "
            "app)");
  // Takes no arguments because the code and state come as JSON on stdin, which also keeps them out
  // of the process's argument list. With nothing to attach, it is added as a finished command
  // instead of through a function.
  verbs.add(Command("oauth-complete")
                .about("Complete OAuth flow — reads `{\"code\":...,\"state\":...}` JSON from stdin. Exchanges "
                       "auth code for tokens and stores them in server_credentials"));
  verbs.add("integrations", integrations, "Manage remote MCP integrations (OAuth + API-key providers)");
}

}  // namespace orv::cli
