// Top-level commands routing-feedback, routing-reset, workflow, skill,
// continuity, hosts, agents, rules, schedule and hook.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Declares the command-line shape of ten top-level verbs, from routing-feedback to hook; nothing
// here carries a command out. add_routing_verbs hands each verb's name, builder function and about
// text to the VerbList, and a builder fills the Command it receives with arguments and
// subcommands. Order is part of the contract: positionals bind in the order they are added, and
// the tests compare both the order of the verbs and the position of several subcommands. Values
// are declared as plain text except the task id of schedule remove, so judging their content is
// left to whoever receives the parsed command.
void routing_feedback(Command& c) {
  c.arg(Arg::positional("query").required().help("The original user query"));
  c.arg(Arg::positional("server").required().help("Server name selected"));
  c.arg(Arg::positional("tool").required().help("Tool name selected"));
}

// The query is required, so a bare routing-reset is refused instead of being read as a wish to
// clear everything. The word "all" has a special meaning in the help text alone; the parser passes
// it on like any other query.
void routing_reset(Command& c) {
  c.arg(Arg::positional("query").required().help(
      "Delete feedback for a specific query (or \"all\" to clear everything)"));
}

void workflow(Command& c) {
  c.subcommand(Command("show").about(
      "Show the currently loaded workflow state (parsed AGENT_ACTIONS options)"));
  // The option number stays text, so "007" keeps its zeros and "first" parses too. Each --var adds
  // one entry, and commas do not split it: `--var a=1 --var=b=2` gives two entries, while `--var
  // x=1,y=2` gives one. The topic is not marked repeated, so giving it twice is refused.
  c.subcommand(
      Command("run")
          .about("Run a specific workflow option by number")
          .arg(Arg::positional("option").required().help("Option number (e.g., \"1\", \"2\")"))
          .arg(Arg::option("topic").help("Override the topic variable"))
          .arg(Arg::option("var").repeated().help("Additional variables in key=value format"))
          .arg(Arg::flag("clean").help("Clear workflow state after execution")));
  // Without a subcommand there is nothing to run, so a bare `workflow` yields the group's help and
  // exit code 2.
  c.subcommand_required();
}


void continuity(Command& c) {
  c.subcommand(Command("init").about(
      "Seed the self-principal from ORV_USER_EMAIL / ORV_USER_NAME and backfill existing "
      "memory_chunks rows with its principal_id. Idempotent"));
  c.subcommand(Command("list-principals")
                   .about("List all principals (id, tenant, alias count, display name)"));
  // Both ids are required, and leaving out either one is refused. Nothing here compares them, so
  // `--from p1 --to p1` parses and reaches the receiver with equal ids.
  c.subcommand(
      Command("reassign")
          .about("Reassign rows from one principal to another (soft-delete merge per plan §10 risk "
                 "#9). The source principal is marked merged_into target; rows are preserved for "
                 "the unmerge window")
          .arg(Arg::option("from").required().help("Source principal id (will be marked merged)"))
          .arg(Arg::option("to").required().help("Target principal id (receives the rows)")));
  // Neither option is required, so update-self parses with no options at all. Leave them optional
  // and without a default: an absent value must stay distinguishable from a given one for the
  // promise that omitted fields are left as-is.
  c.subcommand(
      Command("update-self")
          .about("Update the self-principal's display_name and/or email. Idempotent. Either flag "
                 "(or both) may be omitted; omitted fields are left as-is. Per plan §17 and §24, "
                 "this mends a self-principal still shown as \"You\" without re-running `init`")
          .arg(Arg::option("name").help(
              "New display_name. If absent, the existing value is preserved"))
          .arg(Arg::option("email").help("New email. If absent, the existing value is preserved")));
  c.subcommand_required();
}

// No subcommand is required, so a bare `hosts` is a complete command. The three options are
// independent to the parser and may be combined in any order.
void hosts(Command& c) {
  c.arg(Arg::flag("json").help("Print JSON for CI / scripts"));
  c.arg(Arg::option("host").help(
      "Show verbose detail for one host (registry name, e.g. `claude-code`)"));
  c.arg(Arg::flag("continuity").help("Print only the continuity health block, skip the matrix"));
}


// The options belong to render, not to the group: `rules --check` is refused, while `rules render
// --check` parses. Check and stdout carry no declared conflict and can arrive together.
void rules(Command& c) {
  c.subcommand(
      Command("render")
          .about("Render (or, with --check, verify) the generated rules files")
          .arg(Arg::option("host").help(
              "One adapter only (file stem under templates/rules/hosts/, e.g. `cursor`)"))
          .arg(Arg::flag("check").help(
              "Compare against what is on disk; exit 2 on any drift. Writes nothing"))
          .arg(Arg::flag("stdout").help("Print the rendered text instead of writing files")));
  c.subcommand_required();
}

// The subcommands stand in the order list, add, remove, approve-autonomous, audit, matching the
// indexes 0 to 4 of the parsed command; the tests pin 0, 3 and 4.
void schedule(Command& c) {
  c.subcommand(Command("list").about("List all scheduled tasks"));
  // Three positionals bind in the order name, schedule, payload. A cron text holds spaces, so it
  // must be quoted to arrive as one word; unquoted, its fields would spill into the payload and
  // beyond. The schedule forms in the help are not enforced by the parser.
  c.subcommand(
      Command("add")
          .about("Add a scheduled task")
          .arg(Arg::positional("name").required().help("Task name"))
          .arg(
              Arg::positional("schedule")
                  .required()
                  .help(
                      "Schedule: cron (e.g. \"0 * * * *\"), \"every 1h\", \"at 09:00\", \"in 4h\""))
          .arg(Arg::positional("payload").required().help(
              "Payload: query string for brain (e.g. \"qo 'cpu memory'\")"))
          .arg(Arg::flag("one_shot").help("One-shot: delete after first run")));
  // I64 makes the parser itself reject "nightly", "4.5" and numbers beyond the signed 64-bit
  // range. A negative id has to follow `--`, or it is taken for an option.
  c.subcommand(Command("remove")
                   .about("Remove a scheduled task by ID")
                   .arg(Arg::positional("id")
                            .required()
                            .type(ValueType::I64)
                            .help("Task ID (from schedule list)")));
  c.subcommand(Command("approve-autonomous")
                   .about("Allow autonomous tasks to run (creates .orv/autonomous_approved)"));
  c.subcommand(
      Command("audit").about("What each clock-face task means: its schedule, its zone, and the "
                             "LOCAL time it will actually fire"));
  c.subcommand_required();
}


}  // namespace

// The order of these calls is the order in which the verbs appear in the command tree. The tests
// expect these ten directly after worker, so a new verb or a moved line needs the expected list
// changed as well.
void add_routing_verbs(VerbList& verbs) {
  verbs.add("routing-feedback", routing_feedback, "Store routing feedback (query→tool mapping) for intent learning");
  verbs.add("routing-reset", routing_reset, "Reset routing feedback — remove learned embeddings");
  verbs.add("workflow", workflow, "Deterministic workflow executor for AGENT_ACTIONS in skills");
  verbs.add("skill", skill_command,
            "Skill lifecycle (Phase 1 of PLAN-SKILLS-V2 §7) — list, show, validate. Replaces the Python stand-ins "
            "under scripts/");
  verbs.add("continuity", continuity,
            "Continuity primitive admin (Phase 0 of PLAN-CONTINUITY-PRIMITIVE). Seed self-principal, list principals, "
            "reassign rows, backfill memory_chunks");
  verbs.add("hosts", hosts,
            "Host adapter matrix (per PLAN-HOST-ADAPTER-UNIFICATION.md). Reads `hosts.toml` + live runtime-status + "
            "`.orv/system.log` to grade every LLM host's verb coverage");
  verbs.add("agents", agents_command,
            "PLAN-AGENT-BRIDGE (0.6.27) — desktop-agent bridge: probe this machine's coding agents (Codex, Cursor, "
            "Hermes, …), mine their sessions via `mem capture-ide`, and plant a managed retrieve-before-answering "
            "block in their instruction files. Distinct from `hosts` (chat-surface matrix)");
  verbs.add("rules", rules,
            "Generate every host's rules file (CLAUDE.md, .cursorrules, …) from templates/rules/. "
            "PLAN-SESSION-CONTRACT P3: one source, per-host adapters, `--check` for CI");
  verbs.add("schedule", schedule, "Scheduled tasks (autonomous scheduler)");
  verbs.add("hook", hook_command, "Manage lifecycle hooks (PreToolUse, PostToolUse, etc.)");
}

}  // namespace orv::cli
