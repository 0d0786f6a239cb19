// Spawn options for the built orv-core.
#include "support/orv_spawn.h"

#include <poll.h>
#include <unistd.h>

#include <string_view>

// Prepares a launch of the built binary without performing it, and collects a running child's
// standard error as it arrives. The reader depends on the error pipe that the options ask for.
extern char** environ;

namespace orv::testing {

process::SpawnOptions orv_spawn_options(const std::vector<std::string>& args,
                                        const RunOptions& options) {
  process::SpawnOptions spawn;
  const std::filesystem::path program = options.program.value_or(orv_core_binary());
  spawn.argv.push_back(program.filename().string());
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  spawn.program = program.string();
  spawn.cwd = options.cwd;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // "ORV_X=1" yields "ORV_X"; an entry without '=' is taken whole, since substr clamps npos.
    std::string name(entry.substr(0, entry.find('=')));
    if (name.starts_with("ORV_") || name == "DEBUG")
      spawn.env.push_back({std::move(name), std::nullopt});
  }
  spawn.env.push_back({"ORV_MAX_PROCESSES", "100000"});
  for (const auto& [name, value] : options.env) spawn.env.push_back({name, value});
  // `options.input` is not used here: the child reads end of file at once.
  spawn.in = process::Stdio::null;
  spawn.out = process::Stdio::pipe;
  spawn.err = process::Stdio::pipe;
  return spawn;
}

std::string read_err_until(process::Child& child, std::chrono::milliseconds limit,
                           const std::function<bool(const std::string&)>& done) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done(text) && std::chrono::steady_clock::now() < end) {
    pollfd fd{child.stderr_fd(), POLLIN, 0};
    // The short wait lets the loop recheck the deadline while the child is silent, so `limit` may
    // be overrun by about 100 ms.
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(child.stderr_fd(), buf, sizeof buf);
    // At end of file or on a read error the text so far is returned, even though `done` never
    // held.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace orv::testing
