// Handlers of the server administration verbs: roots, progress, approvals,
// enable and disable, startup settings and removal. The report goes to
// standard output a line at a time; the daemon of the project root is asked
// to drop a server that was switched off or removed.
#include <iostream>

#include "cli/commands/health.h"
#include "cli/commands/lifecycle.h"
#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "cli/servers/admin.h"
#include "db/database.h"
#include "project/output.h"

namespace orv::cli::cmd {
namespace {

void print(std::string_view line) { project::print_line(line); }

servers::EvictServer evict_from(const DispatchContext& context) {
  const std::filesystem::path socket = context.root.path / ".orv" / "daemon.sock";
  return [socket](std::string_view server) { notify_daemon_evict_server(socket, server); };
}

// Runs `body(db)` on the core database the run sequence opened.
template <class Body>
orv::Status with_db(DispatchContext& context, Body&& body) {
  if (!context.core_db) return fail("the core database is not open");
  return body(*context.core_db);
}

}  // namespace

orv::Status handle(const Roots& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) { return servers::show_roots(db, command.name, print); });
}

orv::Status handle(const UpdateRoots& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::update_roots(db, command.name, command.add, command.remove, command.clear, print);
  });
}

orv::Status handle(const ClearRoots& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) { return servers::clear_roots(db, command.name, print); });
}

orv::Status handle(const Approvals& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::show_approvals(db, command.name, command.pending, command.limit, print);
  });
}

orv::Status handle(const ApprovalPolicy& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::set_approval_policy(db, command.name, command.policy, command.operations, print);
  });
}

orv::Status handle(const AutoApprove& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::set_auto_approve(db, command.name, command.operations, command.enable, print);
  });
}

orv::Status handle(const Progress& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::show_progress(db, command.name, command.all, command.operation, print);
  });
}

orv::Status handle(const Cancel& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::cancel_operation(db, command.name, command.operation, print);
  });
}

orv::Status handle(const ClearProgress& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) { return servers::clear_progress(db, command.name, print); });
}

orv::Status handle(const Enable& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) { return servers::enable_server(db, command.name, print); });
}

orv::Status handle(const Disable& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::disable_server(db, command.name, print, evict_from(context));
  });
}

orv::Status handle(const Remove& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::remove_server(db, command.name, print, evict_from(context));
  });
}

orv::Status handle(const RemoveAll&, DispatchContext& context) {
  // The question must reach the terminal before the answer is read.
  const auto print_now = [](std::string_view line) {
    project::print_line(line);
    project::flush_stdout();
  };
  return with_db(context, [&](db::Database& db) {
    return servers::remove_all_servers(db, std::cin, print_now, evict_from(context));
  });
}

orv::Status handle(const ConfigStartup& command, DispatchContext& context) {
  return with_db(context, [&](db::Database& db) {
    return servers::config_startup(db, context.root, command.name, command.startup_args, print);
  });
}

}  // namespace orv::cli::cmd
