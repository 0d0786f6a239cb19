// The dispatch: the command's handler when this build has one, else the
// "not available" answer. Which handlers exist is read from the overloads
// declared beside the command values, so this file names no command.
#include "cli/dispatch.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/command_value.h"
#include "cli/not_available.h"
#include "db/database.h"
#include "project/output.h"

namespace orv::cli {

using project::flush_stdout;
using project::print_error_text;

namespace {

// Reaching the dispatch at the wrong step is a defect of the run sequence,
// not an input case.
[[noreturn]] void wrong_phase(std::string_view command) {
  print_error_text(fmt::format(
      "internal error: `{}` reached the dispatch at another step than its own\n", command));
  std::abort();
}

template <class T>
Status serve(const T& command, DispatchContext& context, std::string_view path) {
  if constexpr (requires { handle(command, context); })
    return handle(command, context);
  else
    return fail(not_available(path));
}

}  // namespace

Status dispatch(Cli cli, DispatchContext& context) {
  if (command_traits(cli).phase != context.phase) wrong_phase(cli.path);
  const std::string& path = cli.path;
  Status result =
      cli.command.visit([&](const auto& command) { return serve(command, context, path); });

  // Common finish: flush, then release the database before the command value.
  if (result) flush_stdout();
  context.core_db.reset();
  return result;
}

}  // namespace orv::cli
