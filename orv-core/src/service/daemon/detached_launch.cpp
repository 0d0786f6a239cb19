// Starting a program that outlives this process.
#include "daemon/detached_launch.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "channel/detached_launch.h"
#include "system_log/system_log.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

std::string os_error(int err) { return std::system_category().message(err); }

}  // namespace

Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& root, std::optional<std::string> extra_env) {
  auto log = system_log::open_system_log(root);
  channel::DetachedLaunch launch{.cwd = root, .err_fd = log ? ::fileno(log->get()) : -1};
  launch.argv.push_back(program.native());
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  if (extra_env) launch.env.push_back(*std::move(extra_env));
  auto started = channel::launch_detached(launch);
  if (!started)
    return fail(Error(os_error(started.error())).context(fmt::format("start {}", util::path_text(program))));
  std::thread([pid = *started] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace orv::daemon
