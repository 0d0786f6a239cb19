// The browser launcher; see chrome_launch.h.
#include "chrome_launch/chrome_launch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "process/proc_stat.h"
#include "process/spawn.h"
#include "util/env.h"

namespace orv::chrome_launch {
namespace {

constexpr std::string_view kLauncherName = "orv-chrome-launch";
constexpr std::string_view kExecutableVar = "ORV_CHROME_EXECUTABLE";

std::vector<std::string> own_argv() {
  return process::read_cmdline(static_cast<std::uint32_t>(::getpid()));
}

// The last component of a POSIX path, ignoring trailing "/" and "/."; empty
// when there is none (the path is empty, a root, or ends in "..").
std::string_view file_name(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() > 1 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

int configuration_error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "orv-chrome-launch: %s\n", message.c_str());
  std::fflush(stderr);
  return 127;
}

}  // namespace

bool is_launch_invocation(std::string_view argv0) {
  return !argv0.empty() && file_name(argv0) == kLauncherName;
}

bool is_launch_invocation() {
  auto argv = own_argv();
  return !argv.empty() && is_launch_invocation(argv.front());
}

int probe() {
  auto argv = own_argv();
  if (!argv.empty()) argv.erase(argv.begin());
  return probe(argv);
}

int probe(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--orv-probe") {
    std::fputs("orv-chrome-launch ok\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  // Any bytes are a path here, so read the raw value rather than UTF-8 text.
  const char* raw = std::getenv(std::string(kExecutableVar).c_str());
  if (!raw) return configuration_error(fmt::format("{} is not set", kExecutableVar));
  std::filesystem::path browser(raw);
  if (!browser.is_absolute()) {
    return configuration_error(fmt::format("{} must be an absolute path", kExecutableVar));
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(browser, ec)) {
    return configuration_error(fmt::format("{} is not a file", browser.native()));
  }
  env::unset(kExecutableVar);

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(browser.native());
  argv.insert(argv.end(), args.begin(), args.end());
  return run_browser(browser, argv);
}

int run_browser(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  process::SpawnOptions options;
  options.program = program.native();
  options.argv = argv.empty() ? std::vector<std::string>{program.native()} : argv;

  auto child = process::spawn(options);
  if (!child) {
    const auto& e = child.error();
    const std::string& cause = e.causes().empty() ? e.message() : e.causes().front();
    std::fflush(stdout);
    std::fprintf(stderr, "orv-chrome-launch: could not start %s: %s\n", program.c_str(), cause.c_str());
    std::fflush(stderr);
    return 126;
  }
  auto status = child->wait();
  if (!status) return 126;
  return status->code;
}

}  // namespace orv::chrome_launch
