// The `agents` command: the bridge to the other coding agents on this
// machine (probing them, planting and removing the managed block, proving
// it works, and the capture schedule of their sessions).
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

#include <utility>

namespace orv::cli {

namespace {

Command add_agents_verbs(Command c) {
  c.subcommand(Command("detect")
                   .about("Probe the full host matrix + a generic ~/.* sweep. Read-only. Absent hosts are reported "
                          "as `not installed` — absence is a verdict, never a skip")
                   .arg(Arg::flag("json")));
  // Host keys and paths pass as free text; "generic" without --path is the
  // handler's to refuse.
  c.subcommand(
      Command("install")
          .about("Plant the managed retrieve-before-answering block in a host's instruction file (codex | cursor | "
                 "hermes | openclaw | workbuddy | cola | gemini | qwen | generic --path <file>). Creates/repoints "
                 "the stable shim `~/.orv/bin/orv-core` in the same gesture. Reversible: `.bak` + `agents remove` "
                 "restores byte-for-byte")
          .arg(Arg::positional("target").required().help(
              "Target host key (see `agents detect`), or `generic` with --path"))
          .arg(Arg::option("path").help("Explicit instruction file (required for `generic`; overrides the default)"))
          .arg(Arg::flag("dry_run").help("Show the diff without writing")));
  c.subcommand(Command("remove")
                   .about("Remove the managed block from a host's instruction file (the inverse of install; the "
                          "user's own content survives byte-for-byte)")
                   .arg(Arg::positional("target").required())
                   .arg(Arg::option("path"))
                   .arg(Arg::flag("dry_run")));
  c.subcommand(Command("doctor").about(
      "Prove the inject chain: shim resolves, daemon reachable, and the exact planted command runs clean "
      "end-to-end. Green doctor = working inject"));
  c.subcommand(Command("enable")
                   .about("PLAN-AGENT-BRIDGE P3 — register the hourly capture schedule for one source (codex | "
                          "cursor | claude-code | hermes | openclaw | auto). The consent gesture IS this command; "
                          "nothing is ever scheduled implicitly")
                   .arg(Arg::positional("source").required().help("The capture source to schedule"))
                   .arg(Arg::option("cron")
                            .default_value("0 * * * *")
                            .help("Cron expression (default: hourly on the hour)")));
  c.subcommand(Command("disable")
                   .about("Remove the capture schedule `enable` registered for a source")
                   .arg(Arg::positional("source").required()));
  return c;
}

}  // namespace

void agents_command(Command& c) {
  c = add_agents_verbs(std::move(c));
  c.subcommand_required();
}

}  // namespace orv::cli
