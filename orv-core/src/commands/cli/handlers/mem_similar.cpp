// Handler of `mem similar`: the embedding neighbours of one stored chunk,
// read from a snapshot of memory.db.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/similar.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Similar& command, DispatchContext& context) {
  const mem::SimilarQuery query{.chunk = command.chunk,
                                .top_k = command.top_k,
                                .min_cos = command.min_cos,
                                .same_scope_only = command.same_scope_only,
                                .include_same_file = command.include_same_file,
                                .project = command.project};
  return mem::similar(context.memory_db, query, command.json, std::cout);
}

}  // namespace orv::cli::cmd
