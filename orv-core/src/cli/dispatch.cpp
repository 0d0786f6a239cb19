// The dispatch: one arm per top-level command. Arms whose handlers are not
// part of this build answer "not available"; arms that the run sequence
// finishes earlier are never reached and say so loudly if they are.
#include "cli/dispatch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "cli/command_value.h"
#include "cli/not_available.h"
#include "db/database.h"
#include "project/output.h"

namespace orv::cli {

using project::flush_stdout;
using project::print_error_text;
using project::print_line;

namespace {

template <class... Fs>
struct Arms : Fs... {
  using Fs::operator()...;
};

// Reaching such an arm is a defect of the run sequence, not an input case.
[[noreturn]] void never_reached(std::string_view command) {
  print_error_text(fmt::format("internal error: `{}` reached the dispatch, but it runs earlier\n", command));
  std::abort();
}

template <class T>
[[noreturn]] Status unreachable_arm(const T&) {
  never_reached(T::kName);
}

// The runner brought the schema to head when it opened the database; this
// checks the file and reports where it stands. A damaged file is an error
// that names it: "up to date" is not said of a file SQLite cannot read
// whole. A number that cannot be read otherwise shows as 0.
Status report_schema(db::Database* core) {
  if (core) {
    if (auto checked = core->check_integrity(); !checked) {
      const std::string file = core->file_path().value_or("orv-core.db");
      return fail(checked.error().context(fmt::format("checking {}", file)));
    }
  }
  const std::int32_t version = core ? core->max_schema_version().value_or(0) : 0;
  const std::int64_t servers = core ? core->count_servers().value_or(0) : 0;
  print_line(fmt::format("\u2705 schema up to date (version {}, {} MCP servers registered)", version, servers));
  return {};
}

}  // namespace

Status dispatch(Cli cli, DispatchContext& context) {
  const std::string& path = cli.path;
  Status result = cli.command.visit(
      Arms{
          // Served before the database opens; these arms only finish the run.
          [](const cmd::Workspace&) -> Status { return {}; },
          [](const cmd::Interview&) -> Status { return {}; },
          // Served by the run sequence before the dispatch.
          [](const cmd::Worker& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Builds& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Stacks& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Vocab& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Turn& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Replay& c) -> Status { return unreachable_arm(c); },
          [](const cmd::ReplayArms& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Findings& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Loops& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Brief& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Capture& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Summaries& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Connections& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Flows& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Checkup& c) -> Status { return unreachable_arm(c); },
          [](const cmd::RuntimeStatus& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Service& c) -> Status { return unreachable_arm(c); },
          [](const cmd::ContextTruth& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Brand& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Cloud& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Home& c) -> Status { return unreachable_arm(c); },
          [](const cmd::Version& c) -> Status { return unreachable_arm(c); },
          [&context](const cmd::Migrate&) -> Status { return report_schema(context.core_db.get()); },
          // Every other command: its handler arrives with its module.
          [&path](const auto&) -> Status { return fail(not_available(path)); },
      });

  // Common finish: flush, then release the database before the command value.
  if (result) flush_stdout();
  context.core_db.reset();
  return result;
}

}  // namespace orv::cli
