// The stuck-process reaper, over /proc.
#include "daemon/reaper.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <system_error>
#include <thread>

#include "channel/utf8.h"
#include "memory/stderr_line.h"
#include "process/proc_stat.h"
#include "util/env.h"
#include "util/file.h"
#include "util/path_under.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;

// The highest age in whole seconds that is still spared. An age of 119.9 is cut to 119 and stays;
// 120 is the first to be reaped.
constexpr std::uint64_t kStuckAfterSecs = 119;

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // The whole text has to be digits that fit T. "12a" stops short of the end, "-5" has a sign that
  // an unsigned parse rejects, and 4294967296 overflows 32 bits; all three give nothing.
  T v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so the positions of later fields do not shift, and an empty text gives
// one empty piece. The pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string proc_path(std::uint32_t pid, std::string_view leaf) {
  return fmt::format("/proc/{}/{}", pid, leaf);
}

// What the pass needs to know of one process.
struct Seen {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint64_t start_ticks = 0;
  std::vector<std::string> argv;
};

// The start time in clock ticks since boot. Together with the pid it identifies a process, which
// is what still_there relies on.
std::optional<std::uint64_t> start_ticks(std::uint32_t pid) {
  auto text = util::read_file(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  // The process name stands in parentheses and may itself contain spaces or a ")", so the fields
  // are counted from the last one.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Fields after the name start with the state (field 3); the start time is
  // field 22.
  const auto fields = split(std::string_view(*text).substr(close + 2), ' ');
  // Index 0 is field 3, so field 22 sits at index 19 and at least 20 pieces are needed.
  if (fields.size() < 20) return std::nullopt;
  return parse_unsigned<std::uint64_t>(fields[19]);
}

std::optional<uid_t> real_uid(std::uint32_t pid) {
  auto text = util::read_file(proc_path(pid, "status"));
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::string_view line = util::next_line(rest);
    if (!line.starts_with("Uid:")) continue;
    line.remove_prefix(4);
    line = util::trim(line);
    // The line lists the real, effective, saved and filesystem user in that order, so the text up
    // to the first blank is the real one.
    return parse_unsigned<uid_t>(line.substr(0, line.find_first_of(" \t")));
  }
  return std::nullopt;
}

std::optional<std::string> environ_value(std::uint32_t pid, std::string_view name) {
  auto raw = util::read_file(proc_path(pid, "environ"));
  if (!raw) return std::nullopt;
  const std::string prefix = std::string(name) + "=";
  // The environment uses the same NUL-separated layout as a command line, so the same splitter
  // works. The "=" in the prefix keeps a longer variable name from matching.
  for (auto& entry : process::split_cmdline(*raw))
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return std::nullopt;
}

std::optional<fs::path> cwd_of(std::uint32_t pid) {
  std::error_code ec;
  auto cwd = fs::read_symlink(proc_path(pid, "cwd"), ec);
  if (ec) return std::nullopt;
  return cwd;
}

// The root must already be resolved, as reaper_options leaves it, because the cwd link in /proc
// shows a resolved path. A folder below the root counts for the cwd, but ORV_PROJECT_PATH has to
// name the root itself.
bool in_project(std::uint32_t pid, const fs::path& root) {
  if (auto cwd = cwd_of(pid); cwd && util::path_under(*cwd, root)) return true;
  if (auto named = environ_value(pid, "ORV_PROJECT_PATH")) {
    std::error_code ec;
    const auto canonical = fs::weakly_canonical(*named, ec);
    if (!ec && canonical == root) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

bool is_brain(const std::string& command) {
  // The search runs over the joined arguments, so "orv-core" followed by "brain" matches whether
  // they are one argument or two. The excluded words count anywhere in the line: "--daemon-check"
  // is spared through "daemon".
  return command.find("orv-core brain") != std::string::npos &&
         command.find(" dae") == std::string::npos && command.find("daemon") == std::string::npos &&
         command.find("worker") == std::string::npos;
}

// The first `count` characters of the text made valid UTF-8.
std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(channel::first_scalars_view(util::to_valid_utf8(text), count));
}

// The same process as when it was seen: a pid that was recycled meanwhile
// has another start time.
bool still_there(const Seen& p) { return start_ticks(p.pid) == p.start_ticks; }

// A zombie keeps its pid and start time until its parent waits for it, so still_there alone would
// use up the whole grace on a process that is already dead.
bool ended(const Seen& p) {
  if (!still_there(p)) return true;
  auto st = process::read_proc_stat(p.pid);
  return !st || st->state == 'Z' || st->state == 'X';
}

// Sends SIGTERM, then polls every 20 ms until the process has ended or the grace is over. The
// identity is compared again before each signal, so a pid reused during the wait is not hit.
void terminate(const Seen& p, std::chrono::milliseconds grace) {
  if (!still_there(p)) return;
  ::kill(static_cast<pid_t>(p.pid), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ended(p)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (still_there(p)) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
}

std::optional<Seen> look(std::uint32_t pid) {
  auto st = process::read_proc_stat(pid);
  auto ticks = start_ticks(pid);
  // A process that vanished between the listing and this read gives nothing, and the caller skips
  // it.
  if (!st || !ticks) return std::nullopt;
  return Seen{pid, st->ppid, *ticks, process::read_cmdline(pid)};
}

// The shell of this project that runs the `./qo` wrapper, and nothing else.
bool is_qo_shell(const Seen& parent, const ReaperOptions& options) {
  // argv[0] must be exactly "bash", so a shell started as "/usr/bin/bash" does not match.
  if (parent.argv.size() < 2 || parent.argv[0] != "bash" || parent.argv[1] != "./qo") return false;
  if (real_uid(parent.pid) != options.uid) return false;
  const auto cwd = cwd_of(parent.pid);
  // Stricter than in_project: the shell must stand in the root itself, and neither a subfolder nor
  // ORV_PROJECT_PATH is enough.
  return cwd && *cwd == options.root;
}

}  // namespace

std::vector<std::uint32_t> parse_pid_lines(std::string_view text) {
  std::vector<std::uint32_t> out;
  while (!text.empty()) {
    std::string_view line = util::trim(util::next_line(text));
    if (line.starts_with('+')) line.remove_prefix(1);
    if (auto pid = parse_unsigned<std::uint32_t>(line)) out.push_back(*pid);
  }
  return out;
}

std::uint64_t parse_etime(std::string_view etime) {
  std::uint64_t days = 0;
  std::string_view clock = etime;
  if (const auto dash = etime.find('-'); dash != std::string_view::npos) {
    // "1-00:00:01" gives 86400 + 1 = 86401. A day part that is not a number counts as 0 and the
    // clock is still read.
    days = parse_unsigned<std::uint64_t>(etime.substr(0, dash)).value_or(0) * 86400;
    clock = etime.substr(dash + 1);
  }
  std::vector<std::uint64_t> pieces;
  for (auto piece : split(clock, ':'))
    if (auto v = parse_unsigned<std::uint64_t>(piece)) pieces.push_back(*v);
  if (pieces.size() == 3) return days + pieces[0] * 3600 + pieces[1] * 60 + pieces[2];
  if (pieces.size() == 2) return days + pieces[0] * 60 + pieces[1];
  // The days are dropped here as well: "1-12" is 0, not one day.
  return 0;
}

ReaperOptions reaper_options(const std::filesystem::path& root) {
  ReaperOptions options;
  std::error_code ec;
  options.root = fs::weakly_canonical(root, ec);
  if (ec) options.root = root;
  options.uid = ::getuid();
  options.uptime_secs = [] {
    auto text = util::read_file("/proc/uptime");
    // An uptime of 0 makes every age zero or less, so a pass that cannot read the clock reaps
    // nothing.
    if (!text) return 0.0;
    double up = 0;
    const auto first = std::string_view(*text).substr(0, text->find(' '));
    std::from_chars(first.data(), first.data() + first.size(), up);
    return up;
  };
  return options;
}

std::size_t reap_stuck_brains(const ReaperOptions& options) {
  const double ticks_per_sec = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::size_t reaped = 0;
  for (const auto& st : process::list_processes()) {
    // The name from the listing is tested first, which spares the further /proc reads for
    // unrelated processes.
    if (st.comm != "orv-core") continue;
    auto p = look(st.pid);
    if (!p) continue;
    const std::string command = joined(p->argv);
    if (!is_brain(command)) continue;
    if (real_uid(p->pid) != options.uid || !in_project(p->pid, options.root)) continue;
    // With 100 ticks a second, a start at tick 80000 is 800 s after boot; at an uptime of 1000 s
    // the age is 200 s.
    const double age = options.uptime_secs() - static_cast<double>(p->start_ticks) / ticks_per_sec;
    // Converting a negative double to an unsigned integer is undefined, so such an age becomes 0
    // and the process is spared.
    const auto elapsed = age > 0 ? static_cast<std::uint64_t>(age) : std::uint64_t{0};
    if (elapsed <= kStuckAfterSecs) continue;

    // The parent is looked at first: once its child is gone, a wrapper
    // shell may end or change by itself.
    std::optional<Seen> parent;
    // A parent of 0 or 1 is the kernel or init, not a wrapper shell.
    if (p->ppid > 1) parent = look(p->ppid);
    memory::write_stderr_line(
        fmt::format("[qo reaper] killing stuck brain process pid={} (running {}s, ppid={}): {}",
                    p->pid, elapsed, p->ppid, first_chars(command, 80)));
    // Waits for up to the grace before going on, so several stubborn processes are handled one
    // after another and lengthen the pass.
    terminate(*p, options.grace);
    if (parent && is_qo_shell(*parent, options) && still_there(*parent)) {
      memory::write_stderr_line(
          fmt::format("[qo reaper] killing parent shell pid={}", parent->pid));
      terminate(*parent, options.grace);
    }
    // Counts the brain alone; a parent shell ended with it adds nothing to the total.
    ++reaped;
  }
  if (reaped > 0)
    memory::write_stderr_line(fmt::format("[qo reaper] reaped {} stuck brain process(es)", reaped));
  return reaped;
}

}  // namespace orv::daemon
