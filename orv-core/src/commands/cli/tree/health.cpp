// Top-level commands for server health monitoring, the server registry, and
// each server's roots, approvals and progress records: start-monitoring …
// clear-progress.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

Arg server_name() { return Arg::positional("name").required().help("Server name"); }

// The commands that take only the server name.
Command by_name(std::string_view name, std::string_view about) {
  return Command(name).about(about).arg(server_name());
}

Command start_monitoring() {
  Command c("start-monitoring");
  c.about("Start background health monitoring");
  c.arg(Arg::option("interval").type(ValueType::U64).default_value("30").help("Check interval in seconds"));
  c.arg(Arg::flag("auto_recovery").help("Enable auto-recovery"));
  return c;
}

Command health_check_detailed() {
  Command c("health-check-detailed");
  c.about("Perform immediate health check on all servers");
  c.arg(Arg::flag("detailed").help("Show detailed health information"));
  c.arg(Arg::option("server").help("Check specific server only"));
  return c;
}

Command health_dashboard() {
  Command c("health-dashboard");
  c.about("Show comprehensive health dashboard");
  c.arg(Arg::option("refresh")
            .type(ValueType::U64)
            .default_value("0")
            .help("Refresh interval in seconds (0 = no refresh)"));
  return c;
}

Command registry() {
  Command c("registry");
  c.about("Show comprehensive server registry with metadata");
  c.arg(Arg::flag("detailed").help("Show detailed server information"));
  c.arg(Arg::option("filter")
            .default_value("all")
            .help("Filter by server status (all, connected, installed, manual)"));
  return c;
}

Command update_roots() {
  Command c("update-roots");
  c.about("Update allowed directories for a server");
  c.arg(server_name());
  c.arg(Arg::option("add").repeated().help("Add directories (multiple allowed)"));
  c.arg(Arg::option("remove").repeated().help("Remove directories (multiple allowed)"));
  c.arg(Arg::flag("clear").help("Clear all directories first"));
  return c;
}

Command approvals() {
  Command c("approvals");
  c.about("Show approval history for a server");
  c.arg(server_name());
  c.arg(Arg::flag("pending").help("Show only pending approvals"));
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("20").help("Limit number of results"));
  return c;
}

Command approval_policy() {
  Command c("approval-policy");
  c.about("Set approval policy for a server");
  c.arg(server_name());
  c.arg(Arg::positional("policy").required().help("Policy (strict, relaxed, auto)"));
  c.arg(Arg::option("operations").help("Operation types to apply policy to (comma-separated)"));
  return c;
}

Command auto_approve() {
  Command c("auto-approve");
  c.about("Set auto-approval for specific operations");
  c.arg(server_name());
  c.arg(Arg::positional("operations").required().help("Operation types to auto-approve (comma-separated)"));
  c.arg(Arg::flag("enable").help("Enable or disable auto-approval"));
  return c;
}

Command progress() {
  Command c("progress");
  c.about("Show progress of long-running operations");
  c.arg(server_name());
  c.arg(Arg::flag("all").help("Show all operations (including completed)"));
  c.arg(Arg::option("operation").help("Show specific operation"));
  return c;
}

Command cancel() {
  Command c("cancel");
  c.about("Cancel a running operation");
  c.arg(server_name());
  c.arg(Arg::positional("operation").required().help("Operation ID to cancel"));
  return c;
}

}  // namespace

void add_health_verbs(Command& root) {
  root.subcommand(start_monitoring());
  root.subcommand(Command("stop-monitoring").about("Stop background health monitoring"));
  root.subcommand(health_check_detailed());
  root.subcommand(health_dashboard());
  root.subcommand(Command("health-stats").about("Show health statistics and metrics"));
  root.subcommand(registry());
  root.subcommand(by_name("roots", "Show allowed directories for a server"));
  root.subcommand(update_roots());
  root.subcommand(by_name("clear-roots", "Clear all allowed directories for a server"));
  root.subcommand(approvals());
  root.subcommand(approval_policy());
  root.subcommand(auto_approve());
  root.subcommand(progress());
  root.subcommand(cancel());
  root.subcommand(by_name("clear-progress", "Clear completed progress entries"));
}

}  // namespace orv::cli
