// Top-level commands inspect, inspector-cleanup, inspector-start,
// inspector-restart, migrate-rules, auto-generate-rules, validate, test,
// debug and analyze.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

void inspect(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name to inspect"));
  // `ui` and `cli` are named only in the help text; the parser lets `--mode=web` through, so the
  // handler judges the value.
  c.arg(Arg::option("mode").default_value("ui").help("Inspector mode (ui, cli)"));
}

void inspector_start(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name to inspect"));
  // U16 limits the port to 0 through 65535, so 65536 fails while parsing. With no default, leaving
  // the port out stays distinct from giving 0.
  c.arg(Arg::option("port").type(ValueType::U16).help("Specific port to use (auto-selects if not provided)"));
}

void inspector_restart(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name to inspect"));
}

void migrate_rules(Command& c) {
  c.arg(Arg::flag("verify").help("Verify migration integrity after completion"));
  // Typed as `--performance-test`; both flags may be given together.
  c.arg(Arg::flag("performance_test").help("Run performance test comparing database vs JSON"));
}

void auto_generate_rules(Command& c) {
  // Not required: without a name the field is absent, and a second name is refused because the
  // argument is not repeated.
  c.arg(Arg::positional("server_name")
            .help("Server name to generate rules for (optional, generates for all if not specified)"));
  c.arg(Arg::flag("verbose").help("Show verbose output during generation"));
  c.arg(Arg::flag("test").help("Test the generated rules immediately"));
}

void validate(Command& c) {
  c.arg(Arg::positional("command").required().help("Command to run server"));
  // Collects the remaining plain words, so it has to be the last positional. `--detailed` is still
  // picked out from among them; a word such as `-y` needs `--` in front to count as an argument.
  c.arg(Arg::positional("args").repeated().help("Command arguments"));
  c.arg(Arg::flag("detailed").help("Show detailed validation results"));
}

// `integrations` has a `test` of its own; the two do not clash because that one is reached through
// its group's name.
void test(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name to test"));
  c.arg(Arg::option("test_type").default_value("basic").help("Test type (basic, full, performance)"));
}

void debug(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name to debug"));
  c.arg(Arg::option("method").help("Method to call (optional)"));
}

void analyze(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name to analyze"));
  c.arg(Arg::option("output").help("Generate report file"));
}

}  // namespace

// Registers the verbs in the order the command tree keeps; `analyze` comes last and the routing
// index verbs follow it directly.
void add_inspector_verbs(VerbList& verbs) {
  verbs.add("inspect", inspect, "Launch visual inspector for server debugging");
  verbs.add(Command("inspector-cleanup").about("Clean up all Inspector processes and free ports"));
  verbs.add("inspector-start", inspector_start, "Start Inspector with automatic cleanup and dynamic port allocation");
  verbs.add("inspector-restart", inspector_restart, "Restart Inspector (cleanup + start)");
  verbs.add("migrate-rules", migrate_rules, "KISS Phase 2: Migrate parameter rules from JSON to database");
  verbs.add("auto-generate-rules", auto_generate_rules,
            "KISS Phase 3: Auto-generate parameter rules from MCP server schemas");
  verbs.add("validate", validate, "Validate server before adding to database");
  verbs.add("test", test, "Test server with comprehensive reporting");
  verbs.add("debug", debug, "Debug server using CLI inspector");
  verbs.add("analyze", analyze, "Analyze server capabilities and performance");
}

}  // namespace orv::cli
