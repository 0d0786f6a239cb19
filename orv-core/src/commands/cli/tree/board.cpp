// The `board` command: the verbs that drive the multi-agent task board, with
// the nested `board budget` and `board templates` groups. Verbs are declared
// in the order the help lists them; the values they parse into are in
// cli/commands/board.h.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

// The verbs of `board templates`, appended to the command `board` creates;
// the caller sets the about text and the required sub-command.
Command add_board_templates_verbs(Command c);

namespace {

Arg json_flag() { return Arg::flag("json").help("Output JSON"); }

Arg task_id() { return Arg::positional("id").required().help("Task id"); }

Command migrate() {
  Command c("migrate");
  c.arg(Arg::flag("init").help("Create board.db if it doesn't exist yet (first-run case)"));
  c.arg(Arg::flag("status").help(
      "Show applied migrations + current schema version without applying"));
  c.arg(Arg::option("to").help("Apply only up to and including this version"));
  c.arg(json_flag());
  c.about("Apply pending board.db migrations");
  return c;
}

Command create() {
  Command c("create");
  c.arg(Arg::positional("title").required().help("Task title (required)"));
  c.arg(Arg::option("body").help("Task body / description (markdown)"));
  c.arg(Arg::option("assignee").help("Assignee subagent name"));
  c.arg(Arg::option("parents").long_name("parent").repeated().help(
      "Parent task IDs (for dependency tracking)"));
  c.arg(Arg::option("priority")
            .type(ValueType::I64)
            .default_value("50")
            .help("Priority 0-100 (default 50)"));
  c.arg(Arg::option("workspace")
            .default_value("scratch")
            .help("Workspace kind: scratch | worktree | dir:/abs/path"));
  c.arg(
      Arg::option("status").help("Initial status (default: todo if parents present, else ready)"));
  c.arg(Arg::option("tenant").help("Tenant id (default 'self')"));
  c.arg(Arg::flag("triage").help("Drop into Triage column (overrides --status)"));
  c.arg(Arg::option("idempotency_key").help("Idempotency key for webhook dedup"));
  c.arg(Arg::option("max_runtime").type(ValueType::I64).help("Max runtime seconds"));
  c.arg(Arg::option("skills").long_name("skill").repeated().help("Pinned skill names"));
  c.arg(Arg::option("model").help("Model override (e.g. claude-opus-4-7)"));
  c.arg(Arg::option("workflow_template_id")
            .long_name("workflow-template")
            .help("Workflow template id binding (Phase 2 §3.5). Pair with --step"));
  c.arg(Arg::option("current_step_key")
            .long_name("step")
            .help("Initial workflow step key. Ignored without --workflow-template"));
  c.arg(Arg::option("budget_usd_cap")
            .type(ValueType::F64)
            .help("Per-task hard USD cap (Phase 2 §3.6). Worker is killed on breach"));
  c.arg(Arg::option("budget_usd_soft_cap")
            .type(ValueType::F64)
            .help("Per-task soft USD warning threshold; emits budget_warning event once"));
  c.arg(Arg::option("budget_tokens_cap").type(ValueType::I64).help("Per-task tokens hard cap"));
  c.arg(Arg::option("budget_runtime_seconds_cap")
            .long_name("budget-runtime-secs-cap")
            .type(ValueType::I64)
            .help("Per-task runtime hard cap (seconds)"));
  c.arg(json_flag());
  c.about("Create a new task");
  return c;
}

Command list() {
  Command c("list");
  c.arg(Arg::option("status").repeated().help("Filter by status (can be repeated)"));
  c.arg(Arg::option("assignee").help("Filter by assignee"));
  c.arg(Arg::option("tenant").help("Filter by tenant"));
  c.arg(Arg::flag("archived").help("Include archived rows"));
  c.arg(Arg::option("limit")
            .type(ValueType::I64)
            .default_value("50")
            .help("Limit results (default 50)"));
  c.arg(json_flag());
  c.about("List tasks with optional filters");
  return c;
}

Command show() {
  Command c("show");
  c.arg(Arg::positional("id").required().help("Task id (t_xxxxxxxx)"));
  c.arg(json_flag());
  c.about("Show one task in full");
  return c;
}

Command assign() {
  Command c("assign");
  c.arg(task_id());
  c.arg(Arg::positional("assignee").required().help("Assignee name. Use 'none' to clear"));
  c.about("Set or clear a task's assignee");
  return c;
}

Command link() {
  Command c("link");
  c.arg(Arg::positional("parent_id").required().help("Parent task id"));
  c.arg(Arg::positional("child_id").required().help("Child task id"));
  c.about("Add a parent → child dependency. Cycles refused");
  return c;
}

Command unlink() {
  Command c("unlink");
  c.arg(Arg::positional("parent_id").required());
  c.arg(Arg::positional("child_id").required());
  c.about("Remove a parent → child dependency");
  return c;
}

Command comment() {
  Command c("comment");
  c.arg(task_id());
  c.arg(Arg::positional("body").required().help("Comment body"));
  c.arg(Arg::option("in_reply_to")
            .long_name("reply-to")
            .type(ValueType::I64)
            .help("Comment id to reply to"));
  c.arg(Arg::option("author").default_value("cli").help("Author label (default: 'cli')"));
  c.about("Append a comment to a task");
  return c;
}

Command complete() {
  Command c("complete");
  c.arg(task_id());
  c.arg(Arg::option("summary").help(
      "Summary text (≤4KB). If absent, defaults to \"completed via CLI\""));
  c.arg(Arg::option("metadata").help("Structured metadata as JSON"));
  c.arg(json_flag());
  c.about("Close a task as completed");
  return c;
}

Command block() {
  Command c("block");
  c.arg(task_id());
  c.arg(Arg::positional("reason").required().help("Reason text"));
  c.about("Block a task with a reason");
  return c;
}

Command unblock() {
  Command c("unblock");
  c.arg(task_id());
  c.arg(Arg::option("note").help("Optional note (added as a comment)"));
  c.about("Move a blocked task back to ready");
  return c;
}

Command archive() {
  Command c("archive");
  c.arg(task_id());
  c.about("Soft-delete a task (status → archived)");
  return c;
}

Command heartbeat() {
  Command c("heartbeat");
  c.arg(task_id());
  c.arg(Arg::option("note").help("Optional progress note (added as a comment)"));
  c.about("Bump the task's last_heartbeat_at timestamp");
  return c;
}

Command runs() {
  Command c("runs");
  c.arg(task_id());
  c.arg(json_flag());
  c.about("List a task's run history (most-recent first)");
  return c;
}

Command dispatch() {
  Command c("dispatch");
  c.arg(Arg::flag("dry_run").help(
      "Plan only — execute steps 1-5 (reclaim/crash/timeout/budget/promote) but skip claim+spawn"));
  c.arg(Arg::option("max")
            .type(ValueType::Usize)
            .default_value("5")
            .help("Max parallel claims per tick (default 5)"));
  c.arg(json_flag());
  c.about("Run one dispatcher tick. Reclaims, promotes, claims, spawns");
  return c;
}

Command assignees() {
  Command c("assignees");
  c.arg(json_flag());
  c.about("List active assignees with in-flight task counts");
  return c;
}

Command search() {
  Command c("search");
  c.arg(Arg::positional("query").required().help("Query string"));
  c.arg(Arg::option("limit")
            .type(ValueType::I64)
            .default_value("20")
            .help("Limit results (default 20)"));
  c.arg(json_flag());
  c.about("FTS5 search across task title + body");
  return c;
}

Command notify_subscribe() {
  Command c("notify-subscribe");
  c.arg(task_id());
  c.arg(Arg::positional("target").required().help(
      "Delivery target — e.g. channel:telegram:12345 | channel:slack:C123:T456 | "
      "inapp:principal:user-1 | "
      "webhook:https://hooks.example.com/hook"));
  c.about("Subscribe a delivery target to a task's terminal events");
  return c;
}

Command notify_list() {
  Command c("notify-list");
  c.arg(Arg::option("task").help("Filter to one task id"));
  c.arg(json_flag());
  c.about("List active notification subscriptions");
  return c;
}

Command notify_unsubscribe() {
  Command c("notify-unsubscribe");
  c.arg(task_id());
  c.arg(Arg::positional("target").required().help("Delivery target string (must match exactly)"));
  c.about("Remove a subscription");
  return c;
}

Command notifier() {
  Command c("notifier");
  c.arg(json_flag());
  c.about("Run one notifier tick (scans subs, dispatches messages for terminal events)");
  return c;
}

Command budget_set() {
  Command c("set");
  c.arg(Arg::positional("id").required());
  c.arg(Arg::option("usd_cap").type(ValueType::F64));
  c.arg(Arg::option("usd_soft_cap").type(ValueType::F64));
  c.arg(Arg::option("tokens_cap").type(ValueType::I64));
  c.arg(Arg::option("runtime_secs_cap").type(ValueType::I64));
  c.arg(Arg::flag("clear"));
  c.about("Set or clear caps. Use --clear-X to wipe a single cap; pass --X to set");
  return c;
}

Command budget_report() {
  Command c("report");
  c.arg(Arg::positional("id").required());
  c.arg(Arg::flag("json"));
  c.about("Show the task's caps + cumulative spend");
  return c;
}

Command budget() {
  Command c("budget");
  c.subcommand(budget_set());
  c.subcommand(budget_report());
  c.subcommand_required();
  c.about("Manage per-task budget caps (Phase 2 §3.6)");
  return c;
}

Command run_spend() {
  Command c("run-spend");
  c.arg(Arg::positional("run_id").required());
  c.arg(Arg::option("tokens").type(ValueType::I64).default_value("0"));
  c.arg(Arg::option("usd").type(ValueType::F64).default_value("0"));
  c.about(
      "Worker self-reports incremental spend on a run (Phase 2 §3.6). `--tokens` and `--usd` are "
      "additive deltas "
      "(call once per LLM round-trip)");
  return c;
}

Command approve() {
  Command c("approve");
  c.arg(task_id());
  c.arg(Arg::option("target").default_value("done").help(
      "Target status to resume into (default: done)"));
  c.arg(Arg::option("note").help("Optional reviewer note"));
  c.arg(Arg::option("by").default_value("cli").help("Approver label (default: 'cli')"));
  c.about(
      "Approve a task suspended in `pending_approval` (Phase 2 §3.4). Resumes the transition "
      "(defaults to → done)");
  return c;
}

Command deny() {
  Command c("deny");
  c.arg(Arg::positional("id").required());
  c.arg(Arg::option("reason").required().help("Reason for the denial (required)"));
  c.arg(Arg::option("by").default_value("cli").help("Denier label (default: 'cli')"));
  c.about(
      "Deny a task suspended in `pending_approval`. Transitions to blocked with the reason "
      "recorded");
  return c;
}

Command pending() {
  Command c("pending");
  c.arg(Arg::flag("json"));
  c.about("List tasks currently waiting on approval, oldest first");
  return c;
}

Command gate_set() {
  Command c("gate-set");
  c.arg(Arg::positional("id").required());
  c.arg(Arg::positional("transitions")
            .required()
            .help("Comma-separated transitions, e.g. \"ready→running,running→done\". Pass an empty "
                  "string to clear "
                  "all gates"));
  c.about(
      "Set or clear the approval gate (JSON array of transitions like `[\"running→done\"]`). Pass "
      "an empty list to "
      "clear");
  return c;
}

Command templates() {
  Command c = add_board_templates_verbs(Command("templates"));
  c.subcommand_required();
  c.about(
      "Manage workflow templates (Phase 2 §3.5). Templates define ordered stages a task moves "
      "through. When a task "
      "with `--workflow-template <name>` completes its current stage, the dispatcher advances "
      "`current_step_key` to "
      "the next stage automatically");
  return c;
}

Command context() {
  Command c("context");
  c.arg(Arg::positional("id").required().help("Task id (t_xxxxxxxx)"));
  c.arg(Arg::flag("json").help("Output JSON (default: human-readable)"));
  c.about(
      "Render the worker_context that the dispatcher would inject for a task. Use this to inspect "
      "memory recall + "
      "parent handoffs + role history before a real spawn. The `memory[]` field is the §3.1 "
      "Hermes-beating "
      "differentiator — top-K chunks from memory.db ranked against title+body");
  return c;
}

Command ask() {
  Command c("ask");
  c.arg(Arg::positional("question").required().help("The question (quote it)"));
  c.arg(Arg::option("board").help("Limit to a specific board (default: \"default\")"));
  c.arg(json_flag());
  c.about(
      "Ask a natural-language question about the board. Examples: ./do board ask \"what's "
      "blocked?\" ./do board ask "
      "\"who has the most backlog?\" ./do board ask \"anything about ICP funding?\" ./do board ask "
      "\"what completed "
      "this week?\"");
  return c;
}

Command specify() {
  Command c("specify");
  c.arg(Arg::positional("id").help("Task id to specify. Omit when `--all` is set"));
  c.arg(Arg::flag("dry_run"));
  c.arg(Arg::flag("force"));
  c.arg(Arg::flag("all").conflicts_with("id"));
  c.about(
      "Expand a triage-status task into a structured spec via `claude -p`. Use `--all` to sweep "
      "every task in "
      "triage; `--dry-run` to preview without writing; `--force` to re-specify a task that already "
      "has Acceptance "
      "Criteria");
  return c;
}

Command plan() {
  Command c("plan");
  c.arg(Arg::positional("path")
            .type(ValueType::Path)
            .help("Path to a markdown plan file. Mutually exclusive with `--text`"));
  c.arg(Arg::option("text").help("Inline plan text. Mutually exclusive with the `path` arg"));
  c.arg(Arg::flag("dry_run"));
  c.arg(Arg::option("max").type(ValueType::Usize).default_value("30"));
  c.about(
      "Decompose a plan markdown doc into a task graph via `claude -p`. Two-pass: create tasks → "
      "link by index. "
      "Hard-cap default 30 tasks");
  return c;
}

Command status() {
  Command c("status");
  c.about(
      "Print dispatcher seatbelt state: real-spawn on/off, pause flag, today's spawn count vs cap");
  return c;
}

Command template_list() {
  Command c("list");
  c.arg(Arg::flag("archived"));
  c.arg(Arg::flag("json"));
  c.about("List templates");
  return c;
}

Command template_show() {
  Command c("show");
  c.arg(Arg::positional("id_or_name").required());
  c.arg(Arg::flag("json"));
  c.about("Show one template (by id or name)");
  return c;
}

Command template_create() {
  Command c("create");
  c.arg(Arg::positional("name").required());
  c.arg(Arg::option("stages").help("Inline stages JSON (use --from for a file)"));
  c.arg(Arg::option("stages_from").long_name("from").help("Read stages JSON from a file path"));
  c.arg(Arg::option("version").default_value("1.0.0"));
  c.arg(Arg::option("description"));
  c.arg(Arg::flag("json"));
  c.about(
      "Create a template. Supply stages_json inline or via --from <path>. stages_json shape: "
      "`[{\"key\":\"spec\",\"assignee_default\":\"planner\"},…]`");
  return c;
}

Command template_archive() {
  Command c("archive");
  c.arg(Arg::positional("id").required());
  c.about("Soft-archive a template by id");
  return c;
}

}  // namespace

Command add_board_verbs(Command c) {
  using Verb = Command (*)();
  static constexpr Verb verbs[] = {
      // Schema, then creating, reading and editing tasks.
      migrate, create, list, show, assign, link, unlink, comment, complete,
      // Task state, dispatch and search.
      block, unblock, archive, heartbeat, runs, dispatch, assignees, search,
      // Notifications, budgets and spend.
      notify_subscribe, notify_list, notify_unsubscribe, notifier, budget, run_spend,
      // Approval, templates and the planners.
      approve, deny, pending, gate_set, templates, context, ask, specify, plan, status};
  for (Verb verb : verbs) c.subcommand(verb());
  return c;
}

Command add_board_templates_verbs(Command c) {
  c.subcommand(template_list());
  c.subcommand(template_show());
  c.subcommand(template_create());
  c.subcommand(template_archive());
  return c;
}

void board_command(Command& c) {
  c = add_board_verbs(std::move(c));
  c.subcommand_required();
}

}  // namespace orv::cli
