// Handler of the `schedule` commands: each subcommand writes its report to
// standard output through the routines of cli/schedule/.
#include <type_traits>

#include "cli/commands/routing.h"
#include "cli/dispatch.h"
#include "cli/schedule/schedule.h"
#include "cli/servers/listing.h"
#include "db/database.h"

namespace orv::cli::cmd {

orv::Status handle(const Schedule& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  db::Database& db = *context.core_db;
  const servers::TextSink out = servers::stdout_sink();
  return command.command.visit([&](const auto& c) -> orv::Status {
    using T = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<T, schedule_cmd::List>)
      return schedule::list(db, out);
    else if constexpr (std::is_same_v<T, schedule_cmd::Add>)
      return schedule::add(db, c.name, c.schedule, c.payload, c.one_shot, out);
    else if constexpr (std::is_same_v<T, schedule_cmd::Remove>)
      return schedule::remove(db, c.id, out);
    else if constexpr (std::is_same_v<T, schedule_cmd::ApproveAutonomous>)
      return schedule::approve_autonomous(context.root.path, out);
    else
      return schedule::audit(db, out);
  });
}

}  // namespace orv::cli::cmd
