// The `conversation` command: listing, analysing, exporting and cleaning up
// the recorded conversation sessions.
#include <string_view>
#include <utility>

#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

namespace {

// Builds the `conversation` command tree that the parser matches words against; nothing here runs
// a command. conversation_command takes the caller's Command, passes it through
// add_conversation_verbs, which appends ten sub-commands, and then demands that one of them be
// given. u32_option is the shared shape of the day and limit options: a U32 with a default written
// as text, as a user would type it. Ids use underscores, while the command line spells them with
// dashes, so `session_type` is given as `--session-type`.
Arg u32_option(std::string_view id, std::string_view default_text, std::string_view help) {
  return Arg::option(id).type(ValueType::U32).default_value(default_text).help(help);
}

// Appends the sub-commands to the command the caller created; the caller
// owns the command's about text and settings.
Command add_conversation_verbs(Command c) {
  // The two numbers have defaults and so always carry a value. session_type has none, which lets a
  // reader tell "no filter" from a filter that was given.
  c.subcommand(Command("list")
                   .about("List recorded conversations")
                   .arg(u32_option("days", "7", "Show conversations from last N days"))
                   .arg(Arg::option("session_type").help("Filter by session type"))
                   .arg(u32_option("limit", "20", "Limit number of results")));
  // A missing id is refused while parsing, but an empty string counts as given and gets through.
  c.subcommand(Command("show")
                   .about("Show detailed conversation information")
                   .arg(Arg::positional("session_id").required().help("Session ID to display")));
  c.subcommand(Command("analytics")
                   .about("Display conversation analytics")
                   .arg(u32_option("days", "30", "Analyze conversations from last N days"))
                   .arg(Arg::option("server").help("Filter by server name")));
  // The threshold is U64 and so does not use u32_option: 4294967296 is accepted for it and refused
  // for `--days`.
  c.subcommand(Command("bottlenecks")
                   .about("Show performance bottlenecks")
                   .arg(u32_option("days", "30", "Analyze last N days"))
                   .arg(Arg::option("threshold")
                            .type(ValueType::U64)
                            .default_value("5000")
                            .help("Minimum execution time threshold in ms")));
  // json and csv are named in the help text alone. The option is plain text, so `--format xml`
  // also parses and reaches the code that exports.
  c.subcommand(Command("export")
                   .about("Export conversations to file")
                   .arg(u32_option("days", "7", "Export conversations from last N days"))
                   .arg(Arg::option("format").default_value("json").help("Export format (json, csv)"))
                   .arg(Arg::option("output").default_value("conversations_export").help("Output file path")));
  // dry_run is a flag and takes no value: its presence means true, its absence false, and
  // `--dry-run=false` is refused.
  c.subcommand(Command("cleanup")
                   .about("Clean up old conversation data")
                   .arg(u32_option("keep_days", "90", "Keep conversations newer than N days"))
                   .arg(Arg::flag("dry_run").help("Perform dry run without deleting")));
  c.subcommand(Command("metrics")
                   .about("Display detailed performance metrics")
                   .arg(Arg::option("session").help("Session ID to analyze (optional)"))
                   .arg(u32_option("days", "7", "Analyze metrics from last N days"))
                   .arg(Arg::option("metric_type")
                            .default_value("all")
                            .help("Metric type to display (performance, quality, usage, all)")));
  c.subcommand(Command("context")
                   .about("Show context analysis for conversations")
                   .arg(Arg::option("entry").help("Entry ID to show context for (optional)"))
                   .arg(u32_option("limit", "10", "Limit number of results"))
                   .arg(Arg::option("context_type")
                            .help("Context type filter (query_analysis, tool_selection, performance)")));
  c.subcommand(Command("insights")
                   .about("Show performance insights and bottlenecks from context analysis")
                   .arg(u32_option("days", "30", "Analyze insights from last N days")));
  c.subcommand(Command("session-metrics")
                   .about("Get detailed session metrics")
                   .arg(Arg::positional("session_id").required().help("Session ID to analyze")));
  return c;
}

}  // namespace

void conversation_command(Command& c) {
  // The helper takes its Command by value, so c is moved from while it runs. The assignment gives
  // c its contents back, with what the caller had set, before the next line uses it.
  c = add_conversation_verbs(std::move(c));
  c.subcommand_required();
}

}  // namespace orv::cli
