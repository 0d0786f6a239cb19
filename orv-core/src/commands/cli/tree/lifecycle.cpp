// Top-level commands remove, status, reconnect, health-check, migrate,
// remove-all, reconnect-all, config, update-config, config-startup,
// export-servers and import-servers.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// A command whose only argument is the required server name.
Command named_server(std::string_view name, std::string_view about, std::string_view name_help) {
  // Built by value and handed to verbs.add whole; remove, reconnect and config differ only in the
  // texts passed in. Because the name is required, `remove` alone is refused with <NAME> as the
  // missing argument.
  Command c(name);
  c.about(about);
  c.arg(Arg::positional("name").required().help(name_help));
  return c;
}

void status(Command& c) {
  // Without required() the name may be left out, and the parsed value then has no name; `status fs
  // --detailed` fills both.
  c.arg(Arg::positional("name").help("Server name (optional - shows all if not provided)"));
  c.arg(Arg::flag("detailed").help("Show detailed status with test results"));
}

void health_check(Command& c) {
  c.arg(Arg::flag("metrics").help("Show performance metrics with health results"));
}

// Order matters: the words after the verb fill name, then command, and the repeated args take what
// remains, so args has to be declared last. `update-config fs npx /srv` gives fs, npx and one
// argument; no arguments at all are accepted too. Words that start with a dash need `--` before
// them.
void update_config(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name"));
  c.arg(Arg::positional("command").required().help("New command"));
  c.arg(Arg::positional("args").repeated().help("New arguments"));
}

// The id startup_args and the typed name differ: the option is `--set`, `--startup-args` is
// refused, and the id lives on in the help as `--set <STARTUP_ARGS>`.
void config_startup(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name"));
  // Startup settings are where servers take their keys and tokens.
  c.arg(Arg::option("startup_args")
            .long_name("set")
            .repeated()
            .secret_pair()
            .help("Startup configuration key=value pairs"));
}

}  // namespace

void add_lifecycle_verbs(VerbList& verbs) {
  verbs.add(named_server("remove", "Remove a connected server", "Server name to remove"));
  verbs.add("status", status, "Show status for a specific server or all servers");
  verbs.add(named_server("reconnect", "Reconnect to a server and rediscover capabilities",
                         "Server name to reconnect"));
  verbs.add("health-check", health_check, "Check health of all connected servers");
  // nullptr is passed where a function would declare arguments, as migrate has none. The text up
  // to the blank line, without its full stop, is the short description under `-h` and in the
  // command list; the rest appears under `--help`.
  verbs.add_long("migrate", nullptr,
                 "Apply any pending orv-core.db schema migrations, then exit.\n"
                 "\n"
                 "Opening the catalog DB is what runs migrations, so this is really \"open it and get out\". It "
                 "exists because the things that DO migrate on an upgrade (`worker start`, `health-check`) run AFTER "
                 "the gateway launches, so the gateway reads a pre-migration registry and doesn't see newly "
                 "registered servers until its next 5-minute health tick. Running this first makes an upgrade take "
                 "effect immediately. Cheap and idempotent: when schema_version is current, Database::new's fast "
                 "path skips the whole migration suite.");
  verbs.add(Command("remove-all").about("Remove all connected servers"));
  verbs.add(Command("reconnect-all").about("Reconnect all servers and rediscover capabilities"));
  verbs.add(named_server("config", "Show configuration for a server", "Server name to show config for"));
  verbs.add("update-config", update_config, "Update server configuration");
  verbs.add("config-startup", config_startup, "Configure server startup arguments");
  verbs.add(Command("export-servers").about("Export servers to JSON"));
  verbs.add(Command("import-servers").about("Import servers from JSON"));
}

}  // namespace orv::cli
