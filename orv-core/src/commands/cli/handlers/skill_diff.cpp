// Handler of `skill diff`: a fork against its baseline, through `diff -u`.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "skill_commands/forks.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Diff& command, DispatchContext&) {
  return skill_commands::diff(skills_executor::skills_dir(), command.name, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
