// Top-level commands for server health monitoring, the server registry, and
// each server's roots, approvals and progress records: start-monitoring …
// clear-progress.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Declares the arguments of the health, registry, roots, approvals and progress verbs and
// registers them in the verb list. A verb without arguments is added as a plain Command, one that
// needs only a server name comes from by_name, and the others pass a function that adds arguments
// to the Command it receives. server_name builds the same required positional for each verb that
// needs it, so wording and rules stay alike. add_health_verbs is the one entry point visible
// outside.
Arg server_name() { return Arg::positional("name").required().help("Server name"); }

// The commands that take only the server name.
Command by_name(std::string_view name, std::string_view about) {
  return Command(name).about(about).arg(server_name());
}

void start_monitoring(Command& c) {
  // The default is written as text and read as the declared type, so a bare start-monitoring
  // yields the number 30.
  c.arg(Arg::option("interval").type(ValueType::U64).default_value("30").help("Check interval in seconds"));
  // The id is written with an underscore, while the user types --auto-recovery.
  c.arg(Arg::flag("auto_recovery").help("Enable auto-recovery"));
}

void health_check_detailed(Command& c) {
  c.arg(Arg::flag("detailed").help("Show detailed health information"));
  c.arg(Arg::option("server").help("Check specific server only"));
}

void health_dashboard(Command& c) {
  c.arg(Arg::option("refresh")
            .type(ValueType::U64)
            .default_value("0")
            .help("Refresh interval in seconds (0 = no refresh)"));
}

void registry(Command& c) {
  c.arg(Arg::flag("detailed").help("Show detailed server information"));
  // The choices appear only in the help text. No list of allowed values is declared, so a filter
  // such as "broken" still parses and is left to the handler.
  c.arg(Arg::option("filter")
            .default_value("all")
            .help("Filter by server status (all, connected, installed, manual)"));
}

void update_roots(Command& c) {
  c.arg(server_name());
  // Each occurrence adds one entry in the order typed. Commas do not separate, so
  // --add=/srv/a,/srv/c is a single entry.
  c.arg(Arg::option("add").repeated().help("Add directories (multiple allowed)"));
  c.arg(Arg::option("remove").repeated().help("Remove directories (multiple allowed)"));
  c.arg(Arg::flag("clear").help("Clear all directories first"));
}

void approvals(Command& c) {
  c.arg(server_name());
  c.arg(Arg::flag("pending").help("Show only pending approvals"));
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("20").help("Limit number of results"));
}

void approval_policy(Command& c) {
  // Positionals are filled in the order they are declared, so the server name must stay ahead of
  // the policy.
  c.arg(server_name());
  c.arg(Arg::positional("policy").required().help("Policy (strict, relaxed, auto)"));
  c.arg(Arg::option("operations").help("Operation types to apply policy to (comma-separated)"));
}

void auto_approve(Command& c) {
  c.arg(server_name());
  // The list is handed on as one text, "read,list" for example; splitting it at the commas is left
  // to whoever uses the value.
  c.arg(Arg::positional("operations").required().help("Operation types to auto-approve (comma-separated)"));
  // Leaving the flag out is the only way to say no, because flags refuse a value such as
  // --enable=true.
  c.arg(Arg::flag("enable").help("Enable or disable auto-approval"));
}

void progress(Command& c) {
  c.arg(server_name());
  c.arg(Arg::flag("all").help("Show all operations (including completed)"));
  c.arg(Arg::option("operation").help("Show specific operation"));
}

void cancel(Command& c) {
  c.arg(server_name());
  c.arg(Arg::positional("operation").required().help("Operation ID to cancel"));
}

}  // namespace

// The order of these calls is the order of the verbs in the tree. The tests expect exactly these
// fifteen between routing-stats and parallel, so adding or moving a verb means updating that list
// too.
void add_health_verbs(VerbList& verbs) {
  verbs.add("start-monitoring", start_monitoring, "Start background health monitoring");
  verbs.add(Command("stop-monitoring").about("Stop background health monitoring"));
  verbs.add("health-check-detailed", health_check_detailed, "Perform immediate health check on all servers");
  verbs.add("health-dashboard", health_dashboard, "Show comprehensive health dashboard");
  verbs.add(Command("health-stats").about("Show health statistics and metrics"));
  verbs.add("registry", registry, "Show comprehensive server registry with metadata");
  verbs.add(by_name("roots", "Show allowed directories for a server"));
  verbs.add("update-roots", update_roots, "Update allowed directories for a server");
  verbs.add(by_name("clear-roots", "Clear all allowed directories for a server"));
  verbs.add("approvals", approvals, "Show approval history for a server");
  verbs.add("approval-policy", approval_policy, "Set approval policy for a server");
  verbs.add("auto-approve", auto_approve, "Set auto-approval for specific operations");
  verbs.add("progress", progress, "Show progress of long-running operations");
  verbs.add("cancel", cancel, "Cancel a running operation");
  verbs.add(by_name("clear-progress", "Clear completed progress entries"));
}

}  // namespace orv::cli
