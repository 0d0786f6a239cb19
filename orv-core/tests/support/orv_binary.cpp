// Helpers of the end-to-end tests.
#include "support/orv_binary.h"

#include <unistd.h>

#include <cstdlib>

#include "process/spawn.h"

extern char** environ;

namespace orv::testing {

namespace fs = std::filesystem;

fs::path orv_core_binary() { return fs::path(ORV_CORE_BIN); }

RunResult run_orv(const std::vector<std::string>& args, const RunOptions& options) {
  process::SpawnOptions spawn;
  fs::path program = options.program.value_or(orv_core_binary());
  spawn.argv.push_back(program.filename().string());
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  spawn.program = program.string();
  spawn.cwd = options.cwd;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (name.starts_with("ORV_") || name == "DEBUG") spawn.env.push_back({name, std::nullopt});
  }
  // Tests run side by side: the running-process guard must not refuse one
  // test because of the others, unless a test asks for a limit itself.
  spawn.env.push_back({"ORV_MAX_PROCESSES", "100000"});
  for (const auto& [name, value] : options.env) spawn.env.push_back({name, value});
  spawn.in = process::Stdio::pipe;
  spawn.out = process::Stdio::pipe;
  spawn.err = process::Stdio::pipe;
  auto result = process::run(spawn, options.input);
  if (!result) return {-1, "", result.error().chain()};
  return {result->status.code, result->out, result->err};
}

RunOptions in_project(const std::filesystem::path& dir) {
  RunOptions o;
  o.cwd = dir;
  o.env.push_back({"ORV_PROJECT_PATH", dir.string()});
  o.env.push_back({"HOME", dir.string()});
  // The configuration folder follows HOME, so that no test reaches the
  // person's own (user service units, for one).
  o.env.push_back({"XDG_CONFIG_HOME", std::nullopt});
  // No run fetches a model from the Internet: a command that embeds finds
  // no model unless its test provides one.
  o.env.push_back({"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"});
  return o;
}

}  // namespace orv::testing
