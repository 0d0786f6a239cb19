// Handler of `skill validate`: one skill, a file, or every skill checked.
#include <optional>
#include <string_view>

#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "skill_commands/validate.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Validate& command, DispatchContext&) {
  std::optional<std::string_view> name;
  if (command.name) name = *command.name;
  return skill_commands::validate(skills_executor::skills_dir(), name, command.all,
                                  servers::stdout_sink());
}

}  // namespace orv::cli::cmd
