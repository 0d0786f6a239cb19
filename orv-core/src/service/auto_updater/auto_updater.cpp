// The auto-update switch, the project root search and the (still empty)
// update-notice refresh.
#include "auto_updater/auto_updater.h"

#include <algorithm>
#include <cctype>

#include "channel/root_rule.h"
#include "stack_registry/stack_registry.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::auto_updater {
namespace fs = std::filesystem;

bool auto_update_enabled() {
  if (stack_registry::is_cloud_stack()) return false;
  std::string mode(util::trim(env::get("ORV_AUTO_UPDATE").value_or("")));
  std::ranges::transform(mode, mode.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return mode != "0" && mode != "off" && mode != "false";
}

Result<fs::path> project_root_from_exe(const fs::path& exe) {
  // The one rule of a run's project folder, with this executable as the
  // program: the setting, the program's install folder, the nearest marked
  // folder above the working folder, the working folder.
  channel::RootInputs inputs = channel::current_root_inputs();
  inputs.program = exe;
  if (inputs.working.empty() && !inputs.setting && !channel::is_install_folder(exe.parent_path()))
    return fail("Cannot find project root");
  return channel::find_project_root(inputs).root;
}

void refresh_update_notice(std::string /*version*/, std::optional<std::string> /*user_id*/,
                           std::shared_ptr<db::Database> /*db*/, bool /*auto_update*/) {
  // No release check exists yet, so there is nothing to start and the stored
  // notice stays as it is.
}

}  // namespace orv::auto_updater
