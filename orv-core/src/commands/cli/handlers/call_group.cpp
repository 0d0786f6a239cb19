// Handler of `call-group`: one parallel group of tool calls, read from the
// command line or standard input, run in this process; the outcome printed as
// compact JSON or as its short text. Failed branches are part of the outcome,
// not failures of the command.

#include <future>

#include "cli/commands/catalogue.h"
#include "cli/dispatch.h"
#include "connection_pool/pool.h"
#include "cli/stdin_reader.h"
#include "project/output.h"
#include "util/text.h"
#include "workflow_run/group_run.h"

namespace orv::cli::cmd {

namespace {

Result<std::string> read_all_stdin() {
  std::promise<Result<std::string>> channel;
  auto text = channel.get_future();
  stdin_reader_thread(std::move(channel));
  return text.get();
}

}  // namespace

orv::Status handle(const CallGroup& command, DispatchContext& context) {
  if (!context.core_db || !context.pool) return fail("the core database is not open");
  std::string text = command.spec;
  if (util::trim(command.spec) == "-") {
    auto read = read_all_stdin();
    if (!read) return fail(read.error());
    text = std::move(*read);
  }
  auto spec = graph_group::parse_group_spec(text);
  if (!spec) return fail(spec.error());

  graph_group::GroupRoad road{*context.core_db, *context.pool, context.root.path,
                              graph_group::in_process_tools(context.pool->database(), context.memory_db)};

  std::optional<std::uint64_t> width;
  if (command.width) width = *command.width;
  auto outcome = graph_group::run_group_steps(*spec, width, road);
  if (!outcome) return fail(outcome.error());

  if (command.text) {
    project::print_text(graph_group::run_group(*outcome));
    return {};
  }
  project::print_text(graph_group::outcome_json(*outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                      "\n");
  return {};
}

}  // namespace orv::cli::cmd
