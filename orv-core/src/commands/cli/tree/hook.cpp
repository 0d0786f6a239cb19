// The `hook` command: listing, adding, removing, switching and test-running
// the stored lifecycle hooks.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

#include <utility>

namespace orv::cli {

namespace {

// Shared by remove, enable, disable and test, so the four verbs take the same range and refuse bad
// ids alike. I64 admits 0 and 9223372036854775807; one more than that fails while parsing.
Arg hook_id() { return Arg::positional("id").required().type(ValueType::I64).help("Hook ID"); }

// Takes the command by value and returns it extended, so the caller has to assign the result. The
// order of the calls is the order in which help lists the verbs.
Command add_hook_verbs(Command c) {
  c.subcommand(Command("list").about("List all hooks").arg(Arg::option("event").help("Filter by event name (e.g. PreToolUse)")));
  // Event, matcher and config stay free text: the hook engine judges them.
  c.subcommand(
      Command("add")
          .about("Add a new hook")
          .arg(Arg::positional("name").required().help("Hook name"))
          .arg(Arg::positional("event").required().help("Event type: PreToolUse, PostToolUse"))
          .arg(Arg::positional("command").required().help("Shell command to execute"))
          .arg(Arg::option("matcher_type").help("Matcher type: tool_name, server_name, file_path, *"))
          .arg(Arg::option("matcher_value").help("Matcher value (e.g. Bash, mcp-monitor, *.rs)"))
          .arg(Arg::option("config").help("JSON config: {\"timeout\":5,\"blocking\":true}"))
          .arg(Arg::option("priority")
                   .type(ValueType::I32)
                   .default_value("0")
                   .help("Execution priority (lower = first)")));
  c.subcommand(Command("remove").about("Remove a hook by ID").arg(hook_id()));
  c.subcommand(Command("enable").about("Enable a hook").arg(hook_id()));
  c.subcommand(Command("disable").about("Disable a hook").arg(hook_id()));
  c.subcommand(Command("test")
                   .about("Test a hook by ID")
                   .arg(hook_id())
                   .arg(Arg::option("context").help("JSON context to pass (default: minimal test context)")));
  return c;
}

}  // namespace

// The command keeps its name and earlier settings because the result is assigned back over the
// moved-from object. With a verb required, a bare `hook` prints help and ends with exit code 2.
void hook_command(Command& c) {
  c = add_hook_verbs(std::move(c));
  c.subcommand_required();
}

}  // namespace orv::cli
