// Top-level commands capture … context-truth: the diagnostic reports, the
// kernel's runtime status, the whole-stack service lifecycle and the live
// context facts.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Declares eight top-level commands for diagnostics and service control; only their arguments and
// help are set here, and the work is done elsewhere. add_diagnostic_verbs hands each command to
// the VerbList in one of three ways: a name with a function that adds its arguments, a finished
// Command, or, for a help text of several paragraphs, add_long. The functions above it receive the
// Command by reference and fill it in. Exit codes named in the help texts are promises to scripts,
// so they must change together with the code that returns them.
void capture(Command& c) {
  c.arg(Arg::flag("json").help("Print JSON for CI / the console"));
  // The declaration sets the type and the default of 7; the range of 1 to 30 is stated in the help
  // text.
  c.arg(Arg::option("days").type(ValueType::U32).default_value("7").help(
      "Window in days (1–30). History is always all-time"));
}

void flows(Command& c) {
  c.arg(Arg::flag("json").help("Print JSON only"));
  // It has no default, so leaving it out is distinct from naming a flow. The list of numbers is
  // help text and has to be kept in step with the flows that can be graded.
  c.arg(Arg::option("flow").type(ValueType::U8).help("Grade one flow only (3, 4, 6, 10, 11, 12, 13, 14)"));
}

void checkup(Command& c) {
  // The flag changes what is printed, not whether the report is written, so a script that asks for
  // JSON still leaves a file behind.
  c.arg(Arg::flag("json").help("Print the result as JSON (the report file is still written)"));
  c.arg(Arg::flag("quick").help("Only look: no test text, memory, reminder or note"));
  // The usual location contains the time of the run, which a fixed default text could not express.
  // The option is therefore left without a default and the help describes the fallback.
  c.arg(Arg::option("out").type(ValueType::Path).help(
      "Where to write the report (default .orv/checkup/checkup-<time>.txt)"));
}

void runtime_status(Command& c) {
  c.arg(Arg::flag("json").help("Print JSON only (no human-readable summary)"));
}

void service(Command& c) {
  // `stack` is declared on `start` and `stop` separately rather than on `service`, so the other
  // sub-commands do not offer it. value_name replaces the placeholder otherwise made from the id,
  // giving `--stack <NAME>`.
  c.subcommand(Command("start")
                   .about("Start the whole stack: daemon + worker + gateway (health-polled)")
                   .arg(Arg::flag("no_browser").help("Do not open a browser on the gateway"))
                   .arg(Arg::option("stack").value_name("NAME").help(
                       "Start the ordered processes of one stacks.toml composition instead (`orv-core stacks` "
                       "lists them); every child carries ORV_STACK")));
  // Without `--stack` this is for the whole stack; with it, for one composition, taken down in the
  // reverse of its starting order.
  c.subcommand(Command("stop")
                   .about("Stop the whole stack (gateway + worker + daemon), targeted teardown")
                   .arg(Arg::option("stack").value_name("NAME").help(
                       "Stop one stacks.toml composition, in reverse order")));
  c.subcommand(Command("status").about("Print runtime status (wraps runtime-status probes)"));
  c.subcommand(Command("install").about("Install auto-start (launchd on macOS, systemd user unit on Linux)"));
  c.subcommand(Command("uninstall").about("Remove the installed auto-start unit"));
  // The systemd unit runs this command by name, so renaming it would also mean changing the unit.
  // It is hidden because people rarely need to type it.
  c.subcommand(Command("start-aux")
                   .about("Start only the aux surfaces (brain console, orv One). Driven by the systemd gateway "
                          "unit's ExecStartPost; rarely useful by hand")
                   .hidden());
  // The counterpart of `start-aux`, likewise run by the service unit rather than by hand.
  c.subcommand(Command("stop-aux").about("Stop only the aux surfaces. Driven by ExecStopPost").hidden());
  // `service` does nothing by itself: starting and stopping are too different for either to be a
  // default.
  c.subcommand_required();
}

void context_truth(Command& c) {
  c.arg(Arg::flag("json").help("Print full JSON ({block, facts}) instead of the rendered block"));
  // The fallback to the process's own directory is described in the help and not set as a default,
  // so an omitted value stays distinguishable from a given one.
  c.arg(Arg::option("cwd").help("Working directory the facts should describe (defaults to process cwd)"));
  c.arg(Arg::option("project").help("Active project id (as the gateway would pass)"));
  // The project's id, root and name are three independent options; nothing here requires them to
  // be given together.
  c.arg(Arg::option("project_root").help("Active project root path"));
  c.arg(Arg::option("project_name").help("Active project display name"));
}

}  // namespace

void add_diagnostic_verbs(VerbList& verbs) {
  verbs.add("capture", capture,
            "Browser capture, per site: alive / broken / idle / disabled / never visited, plus the history column. "
            "PLAN-CAPTURE-GRADED-PER-SITE. Reads extension/sites.json + gateway.db read-only. Exits 2 on a broken "
            "site that has captured before");
  // With a single flag to declare, the command is built in place instead of through a function of
  // its own.
  verbs.add(Command("summaries")
                .about("Conversation summaries: what each long thread's summary folded, what the honesty "
                       "filter dropped, what the judge said, and history chars before/after. "
                       "PLAN-LONG-CONVERSATION-CONTINUITY. Read-only")
                .arg(Arg::flag("json").help("Print JSON for CI / scripts")));
  // The six states in the help, from alive to unknown, are what a reader will look for in the
  // output, so the text has to follow any change to them.
  verbs.add(Command("connections")
                .about("Connector health, one row per connector: alive / idle / expired-refreshing / "
                       "expired-reconnect / unconfigured / unknown, with the reason and the evidence. "
                       "PLAN-CONNECTIONS-THAT-STAY-ALIVE. Read-only; exits 2 on a contradicted row")
                .arg(Arg::flag("json").help("Print JSON for CI / scripts")));
  verbs.add("flows", flows,
            "Is the product still telling itself the truth? COHERENCE Phase 5 — each flow graded from LIVE evidence "
            "(two records of one event, compared), not from assertion. Exits 2 when a row is red, like "
            "`runtime-status`");
  verbs.add("checkup", checkup,
            "Run every feature for real (texting, memory, reminders, Notes, Google, the browser, the AI, updates, the "
            "cloud move's dry run) and write one report: a plain ✓ / ✗ / – line per check, and the log lines around "
            "each ✗. Sends ONE test text to your own phone and undoes everything else it makes. Exits 2 when "
            "anything failed");
  // Uses add_long because the exit codes need more room than one line: a summary, a blank line,
  // then the details. Code 2 still comes with a full report, so a caller that treats every
  // non-zero code as a crash would throw away usable output.
  verbs.add_long("runtime-status", runtime_status,
                 "Kernel status: daemon, worker, memory DB, MCP summary (JSON for gateway).\n"
                 "\n"
                 "EXIT CODES (COHERENCE F19): 0 = healthy, 2 = reported and degraded/down, 1 = the command itself "
                 "failed. Gate a script on 0; treat 2 as a report, not an error — it printed everything you asked "
                 "for.");
  // This text describes the group as a whole; the sub-commands carry their own about texts in the
  // function above.
  verbs.add("service", service,
            "Service lifecycle for the whole stack (daemon + worker + gateway). One implementation serves macOS and "
            "Linux; the bash scripts delegate to this command.");
  verbs.add("context-truth", context_truth,
            "Context Ground-Truth: live facts block (cwd, project, git, MCP, skills, memory) — "
            "PLAN-CONTEXT-GROUND-TRUTH");
}

}  // namespace orv::cli
