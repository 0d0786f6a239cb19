// Reading /proc for process listings; see proc_stat.h.
#include "process/proc_stat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "util/file.h"

namespace orv::process {
namespace {


// Turns the text files, links and folder entries under /proc into plain values. This strict number
// parser serves both the stat parser and the folder listing: it accepts a string only if all of it
// is a decimal number that fits 32 bits, so "12a", "-1" and an empty string give nothing. The full
// process listing takes the ids first and then reads each stat record separately, so it is not a
// snapshot of one moment.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcStat st;
  auto pid_text = text.substr(0, open);
  while (!pid_text.empty() && pid_text.back() == ' ') pid_text.remove_suffix(1);
  auto pid = parse_u32(pid_text);
  if (!pid) return std::nullopt;
  st.pid = *pid;
  st.comm = std::string(text.substr(open + 1, close - open - 1));

  // After the name: " <state> <ppid> ..."
  auto rest = text.substr(close + 1);
  // For "42 (a) b) S 7 1", the rest is " S 7 1": the state is S, and dropping three characters
  // leaves "7 1", whose first word is the parent id. The size test keeps these indexes in range.
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  st.state = rest[1];
  rest.remove_prefix(3);
  auto sp = rest.find(' ');
  auto ppid = parse_u32(rest.substr(0, sp));
  if (!ppid) return std::nullopt;
  st.ppid = *ppid;
  return st;
}

std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
  auto text = util::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

// An unreadable stat record also counts as not running, as do the dead states X and x.
bool process_running(std::uint32_t pid) {
  const auto stat = read_proc_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->state != 'x';
}

std::optional<std::filesystem::path> executable_of(std::uint32_t pid) {
  std::error_code ec;
  std::string link = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).native();
  if (ec) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
  return std::filesystem::path(std::move(link));
}

// stat follows the exe link to the file itself, so paths are not compared and another copy of the
// same program does not match. If either file cannot be examined, the answer is false.
bool runs_own_executable(std::uint32_t pid) {
  struct stat theirs {};
  struct stat ours {};
  return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &theirs) == 0 &&
         ::stat("/proc/self/exe", &ours) == 0 && theirs.st_dev == ours.st_dev &&
         theirs.st_ino == ours.st_ino;
}

std::vector<std::uint32_t> list_pids() {
  std::vector<std::uint32_t> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  // Names that are not numbers, such as "self", are skipped. An error ends the loop and the ids
  // gathered so far are returned.
  for (; !ec && it != end; it.increment(ec))
    if (auto pid = parse_u32(it->path().filename().native())) out.push_back(*pid);
  return out;
}

std::vector<ProcStat> list_processes() {
  std::vector<ProcStat> out;
  for (const auto pid : list_pids())
    if (auto st = read_proc_stat(pid)) out.push_back(std::move(*st));
  return out;
}

std::optional<std::uint32_t> owner_of(std::uint32_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_uid);
}

std::optional<std::string> read_comm(std::uint32_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The name is at most 15 bytes and its newline: one read takes it whole.
  char buf[64];
  ssize_t n;
  // A signal can interrupt the read before any data arrives, which is no reason to report the name
  // as missing.
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view name(buf, static_cast<std::size_t>(n));
  if (name.ends_with('\n')) name.remove_suffix(1);
  return std::string(name);
}

std::vector<std::string> split_cmdline(std::string_view raw) {
  std::vector<std::string> args;
  std::size_t start = 0;
  // "ls", NUL, "-l", NUL is 6 bytes: start goes 0, 3, 6 and the loop ends with two arguments. Two
  // NULs in a row keep an empty argument between them.
  while (start < raw.size()) {
    auto nul = raw.find('\0', start);
    // Without a final NUL the last argument runs to the end of the text, and start then passes the
    // size, which ends the loop.
    if (nul == std::string_view::npos) nul = raw.size();
    args.emplace_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

std::vector<std::string> read_cmdline(std::uint32_t pid) {
  auto raw = util::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!raw) return {};
  return split_cmdline(*raw);
}

}  // namespace orv::process
