// Handler of `mem flush`: one memory flush pass, on the hook payload read
// from standard input with --stdin.
#include <chrono>
#include <optional>
#include <string>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/stdin_reader.h"
#include "db/core_path.h"
#include "db/database.h"
#include "memory_flush/flush.h"
#include "util/text.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Flush& command, DispatchContext& context) {
  auto memory = db::Database::new_memory(util::path_text(context.memory_db));
  if (!memory) return fail(memory.error());
  std::optional<std::string> input;
  if (command.stdin) input = read_stdin_with_limit(std::chrono::seconds(5));
  const memory_flush::FlushStores stores{**memory, db::core_db_path(context.root.path)};
  return memory_flush::flush_from_cli(stores, command.session_id, input);
}

}  // namespace orv::cli::cmd
