// Handler of `board`: the verb switch. `migrate` brings board.db to the
// current schema and every other verb goes to its handler in cli/board_cmd/,
// once the worker guard (cli/board_cmd/worker_guard.h) has let it through.
#include "cli/commands/board.h"

#include <type_traits>

#include "board/db_path.h"
#include "board/migrations.h"
#include "cli/board_cmd/verbs.h"
#include "cli/board_cmd/worker_guard.h"
#include "cli/dispatch.h"
#include "project/output.h"

namespace orv::cli::cmd {

namespace {

// Runs or reports on the board's migrations and prints one report. The names are spelled from
// orv:: because a plain board:: in this namespace would find orv::cli::board, where the verb
// handlers live, and not the storage code.
orv::Status migrate(const board_cmd::Migrate& command) {
  orv::board::migrate::BoardMigrateOptions options;
  // The flags are handed over as given; no combination is checked here, so run_migrations alone
  // decides what init, status and a target mean together.
  options.init = command.init;
  options.status_only = command.status;
  options.to = command.to;
  // The database path comes from db_path(), not from the dispatch context, which this handler
  // never receives.
  auto report = orv::board::migrate::run_migrations(orv::board::db_path(), options);
  // A failure returns before anything is printed, so even with the JSON flag the caller gets an
  // error status and no report.
  if (!report) return fail(report.error());
  // Both forms are built from the same report, so the JSON flag changes the format and not the
  // work done.
  project::print_text(command.json ? orv::board::migrate::report_json(*report)
                                   : orv::board::migrate::report_text(*report));
  return {};
}

}  // namespace

// The guard comes before the switch, so it covers migrate as well as the verbs with handlers
// elsewhere; a refusal is returned unchanged and no verb has run by then.
orv::Status handle(const Board& command, DispatchContext&) {
  // A worker process writes only through the verbs and the token it is given.
  if (auto allowed = cli::board::guard_worker_verb(command.command); !allowed) return allowed;
  // The lambda is compiled once for each verb type. The spelled-out return type gives all those
  // versions the same result, which the visit needs to return a single status.
  return command.command.visit([](const auto& verb) -> orv::Status {
    using V = std::decay_t<decltype(verb)>;
    namespace b = cli::board;
    // Types are compared exactly, so V must have lost the const and reference of the parameter;
    // otherwise no branch would match and the final assertion would stop the build. Branches not
    // taken are discarded at compile time, which is why b::list need not accept a Create. The
    // assertion's condition depends on V, so it fires only for a verb without a branch: a new verb
    // needs its own line here before the program compiles.
    if constexpr (std::is_same_v<V, board_cmd::Migrate>) return migrate(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Create>) return b::create(verb);
    else if constexpr (std::is_same_v<V, board_cmd::List>) return b::list(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Show>) return b::show(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Assign>) return b::assign(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Link>) return b::link(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Unlink>) return b::unlink(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Comment>) return b::comment(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Complete>) return b::complete(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Block>) return b::block(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Unblock>) return b::unblock(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Archive>) return b::archive(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Heartbeat>) return b::heartbeat(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Runs>) return b::runs(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Search>) return b::search(verb);
    else if constexpr (std::is_same_v<V, board_cmd::NotifySubscribe>) return b::notify_subscribe(verb);
    else if constexpr (std::is_same_v<V, board_cmd::NotifyList>) return b::notify_list(verb);
    else if constexpr (std::is_same_v<V, board_cmd::NotifyUnsubscribe>) return b::notify_unsubscribe(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Budget>) return b::budget(verb);
    else if constexpr (std::is_same_v<V, board_cmd::RunSpend>) return b::run_spend(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Approve>) return b::approve(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Deny>) return b::deny(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Pending>) return b::pending(verb);
    else if constexpr (std::is_same_v<V, board_cmd::GateSet>) return b::gate_set(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Templates>) return b::templates(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Ask>) return b::ask(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Dispatch>) return b::dispatch(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Notifier>) return b::notifier(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Status>) return b::status(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Assignees>) return b::assignees(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Context>) return b::context(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Plan>) return b::plan(verb);
    else if constexpr (std::is_same_v<V, board_cmd::Specify>) return b::specify(verb);
    else static_assert(sizeof(V) == 0, "every board verb has a handler");
  });
}

}  // namespace orv::cli::cmd
