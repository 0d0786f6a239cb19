// Handler of `mem circle-apply`: the batch on standard input merged into
// the circle's ledger and store; one line of JSON either way the apply ends.
#include <cstdlib>
#include <future>
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/circle.h"
#include "cli/mem/memory_files.h"
#include "cli/stdin_reader.h"
#include "db/database.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::CircleApply& command, DispatchContext& context) {
  if (!command.stdin_json) return fail("mem circle-apply reads its batch from stdin: pass --stdin-json");
  // The gateway pipes the whole batch and closes: read to its end.
  std::promise<Result<std::string>> channel;
  auto text = channel.get_future();
  stdin_reader_thread(std::move(channel));
  auto input = text.get();
  if (!input) return fail(std::move(input.error()));
  auto request = memory::import::circle::ApplyRequest::from_json(*input);
  if (!request) return fail(std::move(request.error()));
  auto memory = db::Database::new_memory(util::path_text(context.memory_db));
  if (!memory) return fail(std::move(memory.error()));

  auto outcome = mem::circle_apply(**memory, mem::workspace_root_from_config(), context.core_db.get(), *request,
                                   std::cerr);
  if (!outcome) {
    project::print_text(mem::circle_failure_json(outcome.error()) + "\n");
    project::flush_stdout();
    std::exit(1);
  }
  project::print_text(mem::circle_apply_json(*outcome) + "\n");
  return {};
}

}  // namespace orv::cli::cmd
