// Handler of `skill curriculum`: mines failed prompts into practice tasks
// and, on opt-in, runs pending ones.
#include <iostream>

#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "skill_curriculum/curriculum.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Curriculum& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_curriculum::run_curriculum(*context.core_db, context.root, command.enqueue,
                                          command.dry_run, std::cout);
}

}  // namespace orv::cli::cmd
