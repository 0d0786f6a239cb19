// The visual inspector, the port search and the clean-up; see visual.h.
#include "inspector_launch/visual.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mcp_client/debug_log.h"
#include "process/children.h"
#include "process/proc_stat.h"
#include "process/spawn.h"
#include "server_install/node_programs.h"
#include "util/atomic_write.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::inspector_launch {
namespace {

namespace fs = std::filesystem;

// Both ends are included, which makes seven ports. The messages in free_port and cleanup spell the
// range out as text, so they must change together with these two values.
constexpr std::uint16_t kFirstPort = 6274;
constexpr std::uint16_t kLastPort = 6280;
// Lies outside the searched range and is used only when the caller names no port.
constexpr std::uint16_t kDefaultUiPort = 3000;

void debug(const std::string& line) { mcp_client::debug_line(line); }

std::string banner() {
  std::string line = "\U0001f9e0 ";
  for (int i = 0; i < 55; ++i) line += "\u2550";
  return line;
}

fs::path pid_file(const InspectorHome& home) { return home.state_dir / "inspector.pid"; }

bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

struct Recorded {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;
};

// Every inspector the file records, one "<pid> <start ticks>" line each;
// lines that do not read as such are passed over.
std::vector<Recorded> read_records(const InspectorHome& home) {
  // A file that cannot be opened makes the loop end at once, so a missing record reads as an empty
  // list.
  std::ifstream in(pid_file(home));
  std::vector<Recorded> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Recorded r;
    // Both numbers must parse. Pid 0 is dropped because kill(2) takes 0 to mean the caller's own
    // process group.
    if ((fields >> r.pid >> r.start_ticks) && r.pid != 0) out.push_back(r);
  }
  return out;
}

// Whether the recorded process still runs: same pid, same start time.
bool still_ours(const Recorded& r) { return process_start_ticks(r.pid) == r.start_ticks; }

// Adds `fresh` to the record, keeping the earlier inspectors that still
// run, so a second start never hides the first from the clean-up.
Status record(const InspectorHome& home, Recorded fresh) {
  // The file is rebuilt from the lines that still hold. An older line with the new pid is left
  // out, because the fresh line below replaces it.
  std::string text;
  for (const Recorded& r : read_records(home))
    if (r.pid != fresh.pid && still_ours(r)) text += fmt::format("{} {}\n", r.pid, r.start_ticks);
  text += fmt::format("{} {}\n", fresh.pid, fresh.start_ticks);
  return util::write_file_atomically(pid_file(home), text);
}

// `root` and every process below it, from the parent ids in /proc.
std::size_t tree_size(std::uint32_t root) {
  const auto all = process::list_processes();
  std::set<std::uint32_t> tree{root};
  // Sweeps the same snapshot until nothing is added, because a child may be listed before its
  // parent. With root 10 and the list 30 (parent 20), 20 (parent 10), the first sweep adds 20, the
  // second adds 30, the third adds nothing, and the size is 3.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (tree.contains(p.ppid) && tree.insert(p.pid).second) grew = true;
  }
  return tree.size();
}

// Where the inspector's output goes: appended to .orv/logs/inspector.log,
// a file only this user reads.
Result<fs::path> log_file(const InspectorHome& home) {
  if (auto ec = util::create_private_dir(home.state_dir))
    return fail(Error(ec.message()).context("create " + home.state_dir.string()));
  const fs::path logs = home.state_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return fail(Error(ec.message()).context("create " + logs.string()));
  const fs::path log = logs / "inspector.log";
  // Creating the file here fixes its mode at 0600 before the shell's >> opens it; the shell would
  // otherwise create it under the plain umask. A path that cannot be opened also fails here, with
  // its reason.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error(std::strerror(errno)).context("open " + log.string()));
  ::close(fd);
  return log;
}

}  // namespace

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the name, which ends at the last ")": state is field 3,
  // the start time field 22.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Starts right behind the last ")", so a name holding spaces or brackets cannot shift the count:
  // in "812 (a) b) S 1" the first field read is "S", number 3.
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  for (int index = 3; rest >> field; ++index) {
    // A zombie or dead process still has its entry in /proc but no longer runs, so it gets no
    // start time and still_ours turns false for it.
    if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (index == 22) return util::parse_u64(field);
  }
  return std::nullopt;
}

Result<std::uint16_t> free_port() {
  // The counter is wider than a port, so the loop would still end if the last port were 65535,
  // where 16 bits would wrap to 0.
  for (std::uint32_t port = kFirstPort; port <= kLastPort; ++port)
    if (port_free(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  return fail("No available ports in range 6274-6280");
}

// Blocks the caller for the 2 s wait below. The config serves only for the server count in a debug
// line; npm is not given the server name as an argument.
Status start_for_server(const InspectorConfig& config, std::string_view server_name, std::optional<std::uint16_t> port,
                        const InspectorHome& home) {
  debug(banner());
  debug("\U0001f9e0 Lodestar 4 Enhanced MCP Inspector");
  debug("\U0001f9e0 Powered by Lodestar 4 MCP Orchestration");
  debug(banner());
  debug("");
  const std::uint16_t ui_port = port.value_or(kDefaultUiPort);
  debug(fmt::format("\U0001f680 Launching Lodestar Inspector for server: {}", server_name));
  debug(fmt::format("\U0001f4ca Using database-generated config with {} servers", config.server_count()));

  // Prepared before the spawn, so a log that cannot be opened fails the call with nothing started.
  auto log = log_file(home);
  if (!log) return fail(log.error());

  // npm through a shell that sends its output to the log and then becomes
  // npm (exec), so the recorded pid and start time are npm's own.
  process::SpawnOptions options = server_install::npm_command();
  // The "sh" after the script becomes $0 and the log path $1. After the shift, "$@" is the npm
  // program, dev, --port, 6275 for port 6275. Passing them as parameters keeps spaces and quotes
  // in paths from being read as shell code.
  std::vector<std::string> argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh", log->string(),
                                   options.argv.front(), "dev"};
  if (port) {
    argv.push_back("--port");
    argv.push_back(std::to_string(*port));
  }
  options.argv = std::move(argv);
  options.cwd = home.install_root / "inspector";
  options.env.push_back({"FORCE_COLOR", "0"});
  // PORT is set in either case, to 3000 without a port, while --port appears only when the caller
  // gave one.
  options.env.push_back({"PORT", std::to_string(ui_port)});
  options.in = process::Stdio::inherit;
  options.out = process::Stdio::null;
  options.err = process::Stdio::null;
  // A Ctrl-C in the terminal goes to the foreground process group, so it does not reach an
  // inspector in a group of its own.
  options.new_process_group = true;
  auto child = process::spawn(options);
  if (!child) return fail(child.error());
  const auto pid = static_cast<std::uint32_t>(child->pid());

  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto ended = child->try_wait();
  if (!ended) return fail(ended.error());
  // The outer Result tells whether the check worked; the optional inside is empty while the
  // process still runs.
  if (!*ended) {
    // A line needs the start time to be matched later, so without one nothing is recorded.
    if (const auto ticks = process_start_ticks(pid)) {
      if (auto written = record(home, {pid, *ticks}); !written) return fail(written.error());
    }
    debug("");
    debug("\u2705 Lodestar Inspector launched successfully!");
    debug(banner());
    debug(fmt::format("\U0001f9e0 Inspector UI:    http://localhost:{}", ui_port));
    debug("\U0001f9e0 Proxy Port:      6277 (for MCP communication)");
    debug(fmt::format("\U0001f9e0 Server:          {}", server_name));
    debug(banner());
    debug("");
    debug("\U0001f4cc Note: The Inspector UI is powered by Lodestar 4's");
    debug("   database-driven MCP configuration system");
    return {};
  }
  // A process that has already ended with code 0 is a success but gets no record, as the clean-up
  // would have nothing to end.
  if ((*ended)->success()) {
    debug(fmt::format("\u2705 Lodestar Inspector launched for server: {}", server_name));
    return {};
  }
  return fail(fmt::format("Lodestar Inspector failed to start for server: {}", server_name));
}

Status restart(const InspectorConfig& config, std::string_view server_name, const InspectorHome& home) {
  debug("\U0001f9e0 Lodestar 4 Inspector Restart");
  debug("\U0001f504 Restarting with full cleanup...");
  debug("");
  // Must come before the port search, so ports held by earlier recorded inspectors can become free
  // and be found again.
  cleanup(home);
  debug("");
  auto port = free_port();
  if (!port) return fail(port.error());
  debug(fmt::format("\U0001f50d Found available port: {}", *port));
  return start_for_server(config, server_name, *port, home);
}

void cleanup(const InspectorHome& home) {
  debug("\U0001f9e0 Lodestar 4 Inspector Cleanup");
  debug("\U0001f9f9 Terminating all Inspector processes...");
  std::size_t terminated = 0;
  for (const Recorded& recorded : read_records(home)) {
    // Only the processes this system started: same pid and same start time.
    if (!still_ours(recorded)) continue;
    // Counted before the kill, because the parent ids that link the tree are gone once its
    // processes end.
    terminated += tree_size(recorded.pid);
    process::kill_tree_of(recorded.pid);
  }
  std::error_code ec;
  // Removed whatever the loop did, so lines that no longer match go too. The error code overload
  // keeps a missing file from throwing.
  fs::remove(pid_file(home), ec);
  // Gives the killed processes time to exit and release their ports before restart searches the
  // range.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  debug("\u2705 Lodestar Inspector cleanup completed");
  if (terminated > 0) debug(fmt::format("   Terminated {} processes", terminated));
  debug("   Ports 6274-6280 are now available");
}

}  // namespace orv::inspector_launch
