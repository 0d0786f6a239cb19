// Reading processes.toml and probing the declared processes.
#include "process_registry/process_registry.h"

#include <algorithm>
#include <charconv>

#include "config/toml_record.h"
#include "net/port.h"
#include "process/proc_environ.h"
#include "process/proc_stat.h"
#include "stack_registry/stack_registry.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::process_registry {
namespace {
namespace fs = std::filesystem;

// The name of the platform this build runs on, as `os` lists name it.
#if defined(_WIN32)
constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kPlatform = "macos";
#else
constexpr std::string_view kPlatform = "linux";
#endif

// ---- Small text readers ---------------------------------------------------

bool ends_with_json(std::string_view text) { return text.ends_with(".json"); }

// An optional sign ("+", or "-" where allowed) and decimal digits that fit `Int`.
template <class Int>
std::optional<Int> parse_int(std::string_view s, bool allow_minus) {
  std::string_view digits = s;
  // The sign is skipped only for the digit check below; `s` keeps it, because a minus must still
  // reach from_chars.
  if (!digits.empty() && (digits.front() == '+' || (allow_minus && digits.front() == '-'))) {
    digits.remove_prefix(1);
  }
  // A lone "-" leaves no digits and "+-1" leaves "-1", so both are refused here, as is a blank or
  // a letter inside the number.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes "-" itself but not "+"
  Int value{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The digits may still not fit: "65536" read as a 16-bit port sets an out-of-range error and
  // gives nothing instead of wrapping to 0.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view state_word(ProcessState state) {
  switch (state) {
    case ProcessState::Running:
      return "running";
    case ProcessState::AbsentOptional:
      return "absent (optional)";
    case ProcessState::Dead:
      return "DEAD";
    case ProcessState::StalePidFile:
      return "STALE PID FILE";
    case ProcessState::Untracked:
      return "UNTRACKED";
  }
  // Reached only for a value outside the enumerators; it gives the function a result on every
  // path.
  return "UNTRACKED";
}

bool is_red(ProcessState state) {
  return state == ProcessState::Dead || state == ProcessState::StalePidFile;
}

bool is_problem(ProcessState state) { return is_red(state) || state == ProcessState::Untracked; }

Result<Registry> parse(std::string_view toml_text) {
  auto reg = config::toml_record::from_text<Registry>(toml_text);
  if (!reg) return fail(std::move(reg.error().message));
  return *std::move(reg);
}

std::optional<Registry> load(const fs::path& project_root) {
  const auto text = util::read_file(project_root / "processes.toml");
  if (!text) return std::nullopt;
  auto reg = parse(*text);
  // The parse message is dropped here; a caller that wants to show why the file is invalid has to
  // call parse itself.
  if (!reg) return std::nullopt;
  return *std::move(reg);
}

fs::path resolve_path(const fs::path& project_root, std::string_view path) {
  if (path.starts_with("~/")) {
    const fs::path rest(path.substr(2));
    const auto home = env::get("HOME");
    if (!home) return rest;
    return fs::path(*home) / rest;
  }
  // Joining with an absolute right-hand path replaces the root, which is how "/abs/x.pid" stays as
  // it is.
  return project_root / fs::path(path);
}

std::optional<std::uint16_t> effective_port(const ProcessSpec& spec) {
  if (spec.port_env) {
    if (const auto raw = env::get(*spec.port_env)) {
      const auto value = parse_int<std::uint16_t>(util::trim(*raw), false);
      // A variable that is set but unusable, such as "0", "87a" or "65536", does not end the
      // search; control falls through to the `port` field.
      if (value && *value != 0) return value;
    }
  }
  return spec.port;
}

std::optional<std::int32_t> read_pid_file(const fs::path& project_root, std::string_view pid_file) {
  if (ends_with_json(pid_file)) return std::nullopt;
  const auto text = util::read_file(resolve_path(project_root, pid_file));
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  // The minus is allowed so that "-5" comes back as a number, which probe reports as a stale pid
  // file rather than as an absent process.
  return parse_int<std::int32_t>(util::trim(*text), true);
}

std::vector<std::pair<std::string, bool>> stack_membership(const stack_registry::Registry& stacks,
                                                           std::string_view process_name) {
  std::vector<std::pair<std::string, bool>> out;
  auto names = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), process_name) != list.end();
  };
  for (const auto& [name, spec] : stacks.stacks) {
    // The required list is looked at first, so a process in both lists of one composition counts
    // as required and adds a single entry.
    if (names(spec.processes)) {
      out.emplace_back(name, false);
    } else if (names(spec.optional)) {
      out.emplace_back(name, true);
    }
  }
  return out;
}

bool absence_tolerated(const stack_registry::Registry& stacks, std::string_view process_name,
                       std::optional<std::string_view> current_stack) {
  const auto membership = stack_membership(stacks, process_name);
  // When a current stack is given, it alone decides; what other compositions say about the process
  // is not consulted.
  if (current_stack) {
    for (const auto& [name, optional] : membership) {
      if (name == *current_stack) return optional;
    }
    return true;  // not part of the stack this process runs in
  }
  // all_of is true for an empty list, so without this line a process named by no composition would
  // count as tolerated.
  if (membership.empty()) return false;
  return std::all_of(membership.begin(), membership.end(), [](const auto& m) { return m.second; });
}

bool outside_platform(const ProcessSpec& spec) {
  return spec.os && std::find(spec.os->begin(), spec.os->end(), kPlatform) == spec.os->end();
}

ProcessState probe(const fs::path& project_root, const ProcessSpec& spec) {
  // This comes before any file or port is looked at, so a leftover pid file cannot turn a process
  // of another platform red.
  if (outside_platform(spec)) return ProcessState::AbsentOptional;

  bool tolerated = spec.optional;
  // A stacks file that loads replaces the process's own `optional` flag altogether, even when no
  // composition names the process; the flag counts only when the file does not load.
  if (const auto stacks = stack_registry::load(project_root)) {
    const auto current = stack_registry::current_stack();
    tolerated = absence_tolerated(
        *stacks, spec.name, current ? std::optional<std::string_view>(*current) : std::nullopt);
  }
  // The shared verdict of the branches below for "not found running". A stale pid file does not
  // use it, so it is red even for an optional process.
  const ProcessState absent = tolerated ? ProcessState::AbsentOptional : ProcessState::Dead;

  if (spec.pid_file) {
    // A number whose process has gone (or only lingers as a zombie) is a
    // leftover of a process that ended without cleaning up.
    if (const auto pid = read_pid_file(project_root, *spec.pid_file)) {
      // The sign is tested before the cast, since -5 would otherwise become the large unsigned
      // number 4294967291.
      const bool alive = *pid > 0 && process::process_running(static_cast<std::uint32_t>(*pid));
      return alive ? ProcessState::Running : ProcessState::StalePidFile;
    }
    std::error_code ec;
    // read_pid_file gives no number for a ".json" file, so its mere existence stands for a running
    // process. With the error code overload a failed lookup reads as false instead of throwing.
    if (ends_with_json(*spec.pid_file) &&
        fs::exists(resolve_path(project_root, *spec.pid_file), ec)) {
      return ProcessState::Running;
    }
    // Returning here keeps the socket and port from being tried: a declared pid file decides
    // alone.
    return absent;
  }
  if (!spec.socket) {
    const auto port = effective_port(spec);
    // Only a process with no pid file, no socket and no port ends as untracked; a port of 0 is
    // declared, so it takes the absent verdict below.
    if (!port) return ProcessState::Untracked;
    return *port != 0 && net::port_listening(*port) ? ProcessState::Running : absent;
  }
  std::error_code ec;
  // The path is joined directly, not through resolve_path, so "~/" is not expanded. Only the
  // file's existence is checked; nothing connects to the socket.
  return fs::exists(project_root / fs::path(*spec.socket), ec) ? ProcessState::Running : absent;
}

std::optional<std::string> stack_in_environment(std::string_view environ_block) {
  auto value = process::environ_value(environ_block, "ORV_STACK");
  if (!value || value->empty()) return std::nullopt;
  return util::to_valid_utf8(*value);
}

std::optional<std::string> stack_of_process(std::int32_t pid) {
  const auto block = process::read_proc_environ(pid);
  if (!block) return std::nullopt;
  return stack_in_environment(*block);
}

std::optional<std::vector<std::string>> declared_names(const std::optional<Registry>& registry) {
  // An empty registry gives nothing here, whereas dead_or_lying returns an empty list for it.
  if (!registry || registry->process.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& p : registry->process) names.push_back(p.name);
  return names;
}

std::optional<std::vector<std::string>> dead_or_lying(const std::optional<Registry>& registry,
                                                      const fs::path& project_root) {
  if (!registry) return std::nullopt;
  std::vector<std::string> names;
  for (const ProcessSpec& spec : registry->process) {
    // Probes run one after another, so their blocking times add up, and each one for this platform
    // loads stacks.toml again.
    if (is_red(probe(project_root, spec))) names.push_back(spec.name);
  }
  return names;
}

}  // namespace orv::process_registry
