// Handler of `mem import`: one captured conversation from standard input
// with --stdin-json, else the file or folder given (or, for an agent named
// without one, the workspace found for it) imported.
#include <future>
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/import.h"
#include "cli/mem/memory_files.h"
#include "cli/stdin_reader.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Import& command, DispatchContext& context) {
  if (command.stdin_json) {
    // The caller pipes the whole document and closes: read to its end.
    std::promise<Result<std::string>> channel;
    auto text = channel.get_future();
    stdin_reader_thread(std::move(channel));
    auto input = text.get();
    if (!input) return fail(std::move(input.error()));
    const mem::StdinImportRequest request{command.source, command.extract, command.url};
    return mem::import_stdin_json(context.memory_db, context.root.path, mem::workspace_root_from_config(), request,
                                 *input, std::cout, std::cerr);
  }
  auto path = mem::import_path(command.source, command.path, std::cout);
  if (!path) return fail(std::move(path.error()));
  const mem::ImportRequest request{command.source, *path, command.dry_run, command.digest, command.extract};
  return mem::import(context.memory_db, context.root.path, mem::workspace_root_from_config(), request, std::cout,
                     std::cerr);
}

}  // namespace orv::cli::cmd
