// Handler of `skill cache-actions`: inline action blocks into sidecars.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "skill_commands/cache_actions.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::CacheActions& command, DispatchContext&) {
  return skill_commands::cache_actions(skills_executor::skills_dir(), command.apply,
                                       servers::stdout_sink());
}

}  // namespace orv::cli::cmd
