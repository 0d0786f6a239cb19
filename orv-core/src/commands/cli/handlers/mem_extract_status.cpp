// Handler of `mem extract-status`: the extraction queue of the project's
// orv-core.db, and the extraction model probe's warning.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/extract_status.h"
#include "config/memory_config.h"
#include "db/core_path.h"
#include "db/extraction_queue.h"
#include "llm/anthropic.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::ExtractStatus& command, DispatchContext& context) {
  auto stats = db::extraction_queue::stats(db::core_db_path(context.root.path));
  if (!stats) return fail(std::move(stats.error()));

  // A configuration that does not load is no reason to hide the queue.
  auto loaded = config::memory_config::MemoryConfig::load();
  const config::memory_config::MemoryConfig config =
      loaded ? *std::move(loaded) : config::memory_config::MemoryConfig{};
  const std::optional<std::string> warning = llm::probe_anthropic_key(config);

  project::print_text(command.json ? mem::extract_status_json(*stats, warning)
                                   : mem::extract_status_text(*stats, warning));
  return {};
}

}  // namespace orv::cli::cmd
