// The `mcp` command: attaching local assistant clients to orv's own MCP
// server, and seeing and controlling what is attached.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

#include <utility>

namespace orv::cli {

namespace {

// The longer text of the two `--json` flags whose output the console reads.
constexpr std::string_view kConsoleJson =
    "Machine-readable output (the Console reads this, so both surfaces report from one source rather "
    "than two)";

// Defaults named in the help are not filled in by the parser: `mcp install` alone parses with each
// optional absent, so the code that runs it can tell an omitted value from a typed one. Ids with
// an underscore are typed with a dash, client_id as `--client-id`.
Command install() {
  Command c("install");
  c.about("Write the orv entry into a client's config (merges, backs up, idempotent)");
  c.arg(Arg::positional("client").help("claude-desktop | cursor | claude-code | vscode | dsh. Omit to see what's detected"));
  c.arg(Arg::option("profile").help("What this client may reach: full | dev | memory | custom:a,b"));
  c.arg(Arg::flag("http").help("Write an HTTP entry (needs `mcp-server --http` running) instead of stdio"));
  // The "for --http" and "with --print" remarks below are advice: the
  // options parse on their own.
  c.arg(Arg::option("port").type(ValueType::U16).help("Port for --http (default 8787)"));
  c.arg(Arg::flag("print").help("Print the config for an unknown client instead of writing a file"));
  c.arg(Arg::option("vault").help("Which memory vault this client may disclose (default: portable)"));
  c.arg(Arg::option("client_id").help(
      "Registry id for a client we have no built-in target for (with --print). Defaults to `custom` — name it "
      "if you are attaching more than one, or the second one rotates the first one's key out from under it"));
  c.arg(Arg::option("label").help("Human label shown by `mcp clients` (with --print)"));
  // Signed 64 bits, so the parser lets negative numbers through: `--rate-limit=-3` yields -3. A
  // typed 0 stays distinct from an omitted value.
  c.arg(Arg::option("rate_limit")
            .type(ValueType::I64)
            .help("Tool calls per minute this client may make over HTTP (0 = unlimited). Omit for the default "
                  "(120/min — a tripwire for runaway loops, not a budget honest traffic notices). HTTP only: on "
                  "stdio the client id is a label, not a credential, so a limit keyed on it would enforce nothing"));
  return c;
}

Command list() {
  Command c("list");
  c.about("Show which clients are detected and which are attached");
  c.arg(Arg::flag("json").help("Machine-readable output"));
  return c;
}

Command clients() {
  Command c("clients");
  c.about("Show registered HTTP clients: profile, vault, last seen, revoked");
  c.arg(Arg::flag("json").help(kConsoleJson));
  return c;
}

Command revoke() {
  Command c("revoke");
  c.about("Revoke a registered client's token. Other clients keep working");
  // A bare `mcp revoke` is an error, while install leaves its client optional.
  c.arg(Arg::positional("client").required().help("Client id as shown by `mcp clients`, e.g. cursor"));
  c.arg(Arg::flag("json").help("Machine-readable output"));
  return c;
}

Command uninstall() {
  Command c("uninstall");
  c.about("Remove the orv entry from a client's config");
  c.arg(Arg::positional("client").required().help("Client id, e.g. cursor"));
  return c;
}

Command audit() {
  Command c("audit");
  // No separate short text is set. The first paragraph, without its full stop, serves as the
  // description under `-h` and in the list of verbs, so it has to make sense alone; the rest shows
  // under `--help`.
  c.long_about(
      "What attached clients actually did — the egress audit log.\n"
      "\n"
      "`mcp clients` answers \"what is attached\". This answers \"and what did it read\", which is the half that "
      "makes revoking an informed decision. Argument CONTENTS are never recorded (see "
      "migrations/081_mcp_egress_audit.sql) — a log of memory queries would be more revealing than the memory it "
      "searched.");
  // The client is an option here, unlike `revoke` and `uninstall`.
  c.arg(Arg::option("client").help("Only this client, as shown by `mcp clients`"));
  c.arg(Arg::flag("denied").help("Only calls a profile refused — the rows worth looking at first"));
  // The 40 is only told to the user: a plain `mcp audit` yields no limit, and the default is left
  // to whoever reads the value.
  c.arg(Arg::option("limit").type(ValueType::I64).help("Rows to show (default 40)"));
  c.arg(Arg::flag("summary").help("Counts per client instead of individual calls"));
  c.arg(Arg::flag("json").help(kConsoleJson));
  return c;
}

// The order of these calls is the order in which the help of `mcp` lists the verbs, which
// mcp_test.cpp checks.
Command add_mcp_verbs(Command c) {
  c.subcommand(install());
  c.subcommand(list());
  c.subcommand(clients());
  c.subcommand(revoke());
  c.subcommand(uninstall());
  c.subcommand(audit());
  return c;
}

}  // namespace

void mcp_command(Command& c) {
  // c is moved in, gets its verbs and is assigned back, so the caller's object ends up as the
  // finished command.
  c = add_mcp_verbs(std::move(c));
  // Makes a bare `mcp` show the group's help and exit with 2 instead of matching without a verb.
  c.subcommand_required();
}

}  // namespace orv::cli
