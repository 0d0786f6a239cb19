// Top-level commands inspect, inspector-cleanup, inspector-start,
// inspector-restart, migrate-rules, auto-generate-rules, validate, test,
// debug and analyze.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

Command inspect() {
  Command c("inspect");
  c.about("Launch visual inspector for server debugging");
  c.arg(Arg::positional("name").required().help("Server name to inspect"));
  c.arg(Arg::option("mode").default_value("ui").help("Inspector mode (ui, cli)"));
  return c;
}

Command inspector_start() {
  Command c("inspector-start");
  c.about("Start Inspector with automatic cleanup and dynamic port allocation");
  c.arg(Arg::positional("name").required().help("Server name to inspect"));
  c.arg(Arg::option("port").type(ValueType::U16).help("Specific port to use (auto-selects if not provided)"));
  return c;
}

Command inspector_restart() {
  Command c("inspector-restart");
  c.about("Restart Inspector (cleanup + start)");
  c.arg(Arg::positional("name").required().help("Server name to inspect"));
  return c;
}

Command migrate_rules() {
  Command c("migrate-rules");
  c.about("KISS Phase 2: Migrate parameter rules from JSON to database");
  c.arg(Arg::flag("verify").help("Verify migration integrity after completion"));
  c.arg(Arg::flag("performance_test").help("Run performance test comparing database vs JSON"));
  return c;
}

Command auto_generate_rules() {
  Command c("auto-generate-rules");
  c.about("KISS Phase 3: Auto-generate parameter rules from MCP server schemas");
  c.arg(Arg::positional("server_name")
            .help("Server name to generate rules for (optional, generates for all if not specified)"));
  c.arg(Arg::flag("verbose").help("Show verbose output during generation"));
  c.arg(Arg::flag("test").help("Test the generated rules immediately"));
  return c;
}

Command validate() {
  Command c("validate");
  c.about("Validate server before adding to database");
  c.arg(Arg::positional("command").required().help("Command to run server"));
  c.arg(Arg::positional("args").repeated().help("Command arguments"));
  c.arg(Arg::flag("detailed").help("Show detailed validation results"));
  return c;
}

Command test() {
  Command c("test");
  c.about("Test server with comprehensive reporting");
  c.arg(Arg::positional("name").required().help("Server name to test"));
  c.arg(Arg::option("test_type").default_value("basic").help("Test type (basic, full, performance)"));
  return c;
}

Command debug() {
  Command c("debug");
  c.about("Debug server using CLI inspector");
  c.arg(Arg::positional("name").required().help("Server name to debug"));
  c.arg(Arg::option("method").help("Method to call (optional)"));
  return c;
}

Command analyze() {
  Command c("analyze");
  c.about("Analyze server capabilities and performance");
  c.arg(Arg::positional("name").required().help("Server name to analyze"));
  c.arg(Arg::option("output").help("Generate report file"));
  return c;
}

}  // namespace

void add_inspector_verbs(Command& root) {
  root.subcommand(inspect());
  root.subcommand(Command("inspector-cleanup").about("Clean up all Inspector processes and free ports"));
  root.subcommand(inspector_start());
  root.subcommand(inspector_restart());
  root.subcommand(migrate_rules());
  root.subcommand(auto_generate_rules());
  root.subcommand(validate());
  root.subcommand(test());
  root.subcommand(debug());
  root.subcommand(analyze());
}

}  // namespace orv::cli
