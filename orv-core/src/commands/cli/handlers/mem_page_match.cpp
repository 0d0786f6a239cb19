// Handler of `mem page-match`: what memory holds about one page and its site.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/page_link.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::PageMatch& command, DispatchContext& context) {
  return mem::page_match(context.memory_db, command.url, command.top_k, command.json, std::cout);
}

}  // namespace orv::cli::cmd
