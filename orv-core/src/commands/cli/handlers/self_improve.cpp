// Handlers of `self-improve-run` and `self-improve-dashboard`: each starts
// its Python script from the project's scripts folder, tells it where the
// project and this program are, and ends with the script's exit code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/commands/reports.h"
#include "cli/dispatch.h"
#include "process/spawn.h"
#include "project/output.h"
#include "project/paths.h"
#include "util/text.h"

namespace orv::cli::cmd {
namespace {

namespace fs = std::filesystem;

orv::Status run_script(const fs::path& root, std::string_view script_name, std::string_view missing_hint) {
  const fs::path script = root / "scripts" / std::string(script_name);
  std::error_code ec;
  if (!fs::exists(script, ec)) {
    project::print_error_text("Missing " + util::path_text(script) + " \u2014 " +
                              std::string(missing_hint) + "\n");
    std::exit(1);
  }
  // Set here, so the script inherits them.
  ::setenv("ORV_PROJECT_PATH", root.c_str(), 1);
  const fs::path self = project::resolve_self_executable();
  const bool usable = !self.empty() && util::is_valid_utf8(self.native());
  ::setenv("ORV_BIN", usable ? self.c_str() : "qo", 1);

  process::SpawnOptions options;
  options.argv = {"python3", script.string()};
  options.cwd = root;
  auto child = process::spawn(options);
  if (!child) return fail(child.error());
  auto status = child->wait();
  if (!status) return fail(status.error());
  std::fflush(stdout);
  std::exit(status->code);
}

}  // namespace

orv::Status handle(const SelfImproveRun&, DispatchContext& context) {
  return run_script(context.root.path, "self_improve_run.py", "headless self-improve disabled");
}

orv::Status handle(const SelfImproveDashboard&, DispatchContext& context) {
  return run_script(context.root.path, "self_improve_dashboard.py", "run: pip install flask");
}

}  // namespace orv::cli::cmd
