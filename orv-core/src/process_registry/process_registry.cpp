// Reading processes.toml and probing the declared processes.
#include "process_registry/process_registry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <toml++/toml.h>

#include "util/env.h"
#include "util/file.h"
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "net/port.h"
#include "stack_registry/stack_registry.h"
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
// Every platform other than Windows and Apple ends up here. The comparison with `os` entries is
// exact, so "Linux" would not match.
constexpr std::string_view kPlatform = "linux";
#endif
// ---- TOML values to record fields -----------------------------------------

// How a met value is named in a type error.
std::string found(const toml::node& n) {
  if (const auto* s = n.as_string()) return "string " + util::quoted(s->get());
  if (const auto* i = n.as_integer()) return fmt::format("integer `{}`", i->get());
  if (const auto* f = n.as_floating_point()) {
    std::string x = fmt::format("{}", f->get());
    // A whole value such as 3.0 formats as "3" and would read like an integer, so ".0" is added. A
    // text with a point or an exponent stays as it is, and so do "nan" and "inf", caught by their
    // "n".
    if (x.find_first_of(".eEn") == std::string::npos) x += ".0";
    return fmt::format("floating point `{}`", x);
  }
  if (const auto* b = n.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (n.is_array()) return "sequence";
  return "map";  // tables, and date-time values
}

// Returning the bare unexpected lets one helper serve functions with different Result types.
std::unexpected<Error> invalid_type(const toml::node& n, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", found(n), expected));
}

Result<std::string> to_text(const toml::node& n) {
  if (const auto* s = n.as_string()) return s->get();
  return invalid_type(n, "a string");
}

Result<std::uint16_t> to_u16(const toml::node& n) {
  const auto* i = n.as_integer();
  if (i == nullptr) return invalid_type(n, "u16");
  // The range is checked on the 64-bit TOML integer, before the cast: 65536 would otherwise wrap
  // to port 0.
  if (i->get() < 0 || i->get() > 65535) {
    return fail(fmt::format("invalid value: integer `{}`, expected u16", i->get()));
  }
  return static_cast<std::uint16_t>(i->get());
}

Result<bool> to_bool(const toml::node& n) {
  if (const auto* b = n.as_boolean()) return b->get();
  return invalid_type(n, "a boolean");
}

Result<std::vector<std::string>> to_strings(const toml::node& n) {
  const auto* arr = n.as_array();
  if (arr == nullptr) return invalid_type(n, "a sequence");
  std::vector<std::string> out;
  // The first item that is not a string fails the whole list; no partial list is returned.
  for (const toml::node& item : *arr) {
    auto s = to_text(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(*std::move(s));
  }
  return out;
}

// Stores a converted value, or passes its error on and leaves the target untouched. The second
// overload is needed for optional fields: there the target is an optional<T> while the value is a
// Result<T>, so this one cannot deduce a single T.
template <class T>
Status assign(T& target, Result<T> value) {
  if (!value) return std::unexpected(value.error());
  target = *std::move(value);
  return {};
}
template <class T>
Status assign(std::optional<T>& target, Result<T> value) {
  if (!value) return std::unexpected(value.error());
  target = *std::move(value);
  return {};
}

// A record type's keys in file order, which of them are required, how many
// values its array form needs, and how one value is stored.
struct ProcessFields {
  using Record = ProcessSpec;
  static constexpr std::string_view kStruct = "ProcessSpec";
  // A key's position here is its field number: kRequired is indexed by it, set() switches on it,
  // and the array form of a record lists its values in this order. A new or moved key must change
  // all of these together.
  static constexpr std::array<std::string_view, 12> kKeys = {
      "name",   "kind",     "owner",     "port", "port_env", "pid_file",
      "socket", "liveness", "staleness", "log",  "optional", "os"};
  static constexpr std::array<bool, 12> kRequired = {true,  true, true,  false, false, false,
                                                     false, true, false, false, false, false};
  static constexpr std::size_t kMinArray = 10;  // `optional` and `os` may be left off

  // `field` must be below kKeys.size(), which read_record ensures. The default branch takes the
  // last key, so a key added after it needs a case of its own or its value would be stored in
  // `os`.
  static Status set(ProcessSpec& r, std::size_t field, const toml::node& n) {
    switch (field) {
      case 0:
        return assign(r.name, to_text(n));
      case 1:
        return assign(r.kind, to_text(n));
      case 2:
        return assign(r.owner, to_text(n));
      case 3:
        return assign(r.port, to_u16(n));
      case 4:
        return assign(r.port_env, to_text(n));
      case 5:
        return assign(r.pid_file, to_text(n));
      case 6:
        return assign(r.socket, to_text(n));
      case 7:
        return assign(r.liveness, to_text(n));
      case 8:
        return assign(r.staleness, to_text(n));
      case 9:
        return assign(r.log, to_text(n));
      case 10:
        return assign(r.optional, to_bool(n));
      default:
        return assign(r.os, to_strings(n));
    }
  }
};

struct AgentFields {
  using Record = AgentSpec;
  static constexpr std::string_view kStruct = "AgentSpec";
  static constexpr std::array<std::string_view, 4> kKeys = {"name", "plist", "status", "note"};
  static constexpr std::array<bool, 4> kRequired = {true, true, true, false};
  // The array form needs all four values, `note` included, although the table form may leave
  // `note` out.
  static constexpr std::size_t kMinArray = 4;

  static Status set(AgentSpec& r, std::size_t field, const toml::node& n) {
    switch (field) {
      case 0:
        return assign(r.name, to_text(n));
      case 1:
        return assign(r.plist, to_text(n));
      case 2:
        return assign(r.status, to_text(n));
      default:
        return assign(r.note, to_text(n));
    }
  }
};

// Table entries in the order they were written (toml++ keeps them sorted),
// so that the first bad value of the file is the one reported.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(
    const toml::table& t) {
  // The pairs hold views and pointers into `t`, so the table must outlive the result.
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  for (const auto& [k, v] : t) out.emplace_back(k.str(), &v);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second->source().begin < b.second->source().begin;
  });
  return out;
}

// Reads one record written either as an array, by position, or as a table, by key. The array
// branch checks only the length, because kMinArray reaches past the last required field: a process
// array of 10 values leaves `optional` and `os` at their defaults, while 9 or 13 values fail.
template <class Fields>
Result<typename Fields::Record> read_record(const toml::node& n) {
  typename Fields::Record record;
  constexpr std::size_t kCount = Fields::kKeys.size();
  if (const auto* arr = n.as_array()) {
    if (arr->size() < Fields::kMinArray || arr->size() > kCount) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", arr->size(),
                              Fields::kStruct, kCount));
    }
    for (std::size_t i = 0; i < arr->size(); ++i) {
      if (auto st = Fields::set(record, i, *arr->get(i)); !st) return std::unexpected(st.error());
    }
    return record;
  }
  const auto* table = n.as_table();
  if (table == nullptr) return invalid_type(n, fmt::format("struct {}", Fields::kStruct));
  std::array<bool, kCount> present{};
  for (const auto& [key, value] : in_document_order(*table)) {
    const auto it = std::find(Fields::kKeys.begin(), Fields::kKeys.end(), key);
    // Unknown keys are skipped without an error, so a file with additional keys still loads.
    if (it == Fields::kKeys.end()) continue;
    const auto field = static_cast<std::size_t>(it - Fields::kKeys.begin());
    if (auto st = Fields::set(record, field, *value); !st) return std::unexpected(st.error());
    present[field] = true;
  }
  // Runs after all values were converted, so a bad value is reported before a missing key. Of
  // several missing keys, the first in kKeys order is named.
  for (std::size_t i = 0; i < kCount; ++i) {
    if (Fields::kRequired[i] && !present[i]) {
      return fail(fmt::format("missing field `{}`", Fields::kKeys[i]));
    }
  }
  return record;
}

// Appends to `out` as it goes, so records read before a bad one stay there; parse drops the whole
// registry in that case.
template <class Fields>
Status read_list(const toml::node& n, std::vector<typename Fields::Record>& out) {
  const auto* arr = n.as_array();
  if (arr == nullptr) return invalid_type(n, "a sequence");
  for (const toml::node& item : *arr) {
    auto record = read_record<Fields>(item);
    if (!record) return std::unexpected(record.error());
    out.push_back(*std::move(record));
  }
  return {};
}

// ---- Small text readers ---------------------------------------------------

bool ends_with_json(std::string_view text) { return text.ends_with(".json"); }

// An optional sign ("+", or "-" where allowed) and decimal digits that fit `Int`.
template <class Int>
std::optional<Int> parse_int(std::string_view s, bool allow_minus) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || (allow_minus && digits.front() == '-'))) {
    digits.remove_prefix(1);
  }
  // Checking the digits separately rejects "", a lone sign and "+-5", which from_chars would read
  // as -5 once the plus is gone.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes "-" itself but not "+"
  Int value{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow shows up here: "70000" read as a uint16_t sets ec and gives nullopt, not a wrapped
  // number.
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
  // Reached only by a value outside the listed states.
  return "UNTRACKED";
}

bool is_red(ProcessState state) {
  return state == ProcessState::Dead || state == ProcessState::StalePidFile;
}

// Untracked counts as a problem but is not red, so dead_or_lying does not list it.
bool is_problem(ProcessState state) { return is_red(state) || state == ProcessState::Untracked; }

Result<Registry> parse(std::string_view toml_text) {
  if (!util::is_valid_utf8(toml_text)) return fail("processes.toml is not valid UTF-8");
  toml::table root;
  // toml++ reports syntax errors by throwing; they are turned into an Error here so that callers
  // handle only the Result.
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return fail(std::string(e.description()));
  }
  Registry reg;
  for (const auto& [key, value] : in_document_order(root)) {
    // A top-level key other than "process" and "agent" leaves this at success and is ignored.
    Status st;
    if (key == "process") {
      st = read_list<ProcessFields>(*value, reg.process);
    } else if (key == "agent") {
      st = read_list<AgentFields>(*value, reg.agent);
    }
    if (!st) return std::unexpected(st.error());
  }
  return reg;
}

// A file that cannot be read and one that does not parse both give nullopt; the reason is
// available only from parse.
std::optional<Registry> load(const fs::path& project_root) {
  const auto text = util::read_file(project_root / "processes.toml");
  if (!text) return std::nullopt;
  auto reg = parse(*text);
  if (!reg) return std::nullopt;
  return *std::move(reg);
}

// Only a leading "~/" is expanded; a bare "~" is an ordinary name under the root. Without HOME the
// remainder is returned as a relative path. An absolute path replaces the root, as operator/ of
// std::filesystem does: "/run/a.pid" stays "/run/a.pid".
fs::path resolve_path(const fs::path& project_root, std::string_view path) {
  if (path.starts_with("~/")) {
    const fs::path rest(path.substr(2));
    const auto home = env::get("HOME");
    if (!home) return rest;
    return fs::path(*home) / rest;
  }
  return project_root / fs::path(path);
}

// The variable named by port_env wins over the declared port if it holds a number from 1 to 65535.
// With port 8080, a value of " 8081 " gives 8081, while "0", "70000" or "abc" falls back to 8080.
std::optional<std::uint16_t> effective_port(const ProcessSpec& spec) {
  if (spec.port_env) {
    if (const auto raw = env::get(*spec.port_env)) {
      const auto value = parse_int<std::uint16_t>(util::trim(*raw), false);
      if (value && *value != 0) return value;
    }
  }
  return spec.port;
}

std::optional<std::int32_t> read_pid_file(const fs::path& project_root, std::string_view pid_file) {
  // A JSON file is not a bare number, so it is not parsed; probe looks only at whether such a file
  // exists.
  if (ends_with_json(pid_file)) return std::nullopt;
  const auto text = util::read_file(resolve_path(project_root, pid_file));
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  // Negative numbers are returned too, so a caller that uses the value as a process id must check
  // its range, as stack_of_process does.
  return parse_int<std::int32_t>(util::trim(*text), true);
}

// Lists the stacks that name the process, with true where it is optional. The required list is
// looked at first, so a stack naming the process in both lists counts it as required.
std::vector<std::pair<std::string, bool>> stack_membership(const stack_registry::Registry& stacks,
                                                           std::string_view process_name) {
  std::vector<std::pair<std::string, bool>> out;
  auto names = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), process_name) != list.end();
  };
  for (const auto& [name, spec] : stacks.stacks) {
    if (names(spec.processes)) {
      out.emplace_back(name, false);
    } else if (names(spec.optional)) {
      out.emplace_back(name, true);
    }
  }
  return out;
}

// With a current stack, that stack alone decides. Without one, absence is tolerated only if every
// stack that lists the process has it as optional. If "lab" requires it and "brand" has it as
// optional, the answer is true under "brand", and false under "lab" or with no current stack.
bool absence_tolerated(const stack_registry::Registry& stacks, std::string_view process_name,
                       std::optional<std::string_view> current_stack) {
  const auto membership = stack_membership(stacks, process_name);
  if (current_stack) {
    for (const auto& [name, optional] : membership) {
      if (name == *current_stack) return optional;
    }
    return true;  // not part of the stack this process runs in
  }
  // Needed because all_of is true for an empty range: a process that no stack lists would
  // otherwise be tolerated.
  if (membership.empty()) return false;
  return std::all_of(membership.begin(), membership.end(), [](const auto& m) { return m.second; });
}

ProcessState probe(const fs::path& project_root, const ProcessSpec& spec) {
  // No `os` list means every platform; an empty list matches none, so the process is then reported
  // as absent (optional) everywhere.
  if (spec.os && std::find(spec.os->begin(), spec.os->end(), kPlatform) == spec.os->end()) {
    return ProcessState::AbsentOptional;
  }

  bool tolerated = spec.optional;
  // A loaded stack registry replaces the record's own `optional` flag; the two are not combined.
  if (const auto stacks = stack_registry::load(project_root)) {
    const auto current = stack_registry::current_stack();
    tolerated = absence_tolerated(
        *stacks, spec.name, current ? std::optional<std::string_view>(*current) : std::nullopt);
  }
  const ProcessState absent = tolerated ? ProcessState::AbsentOptional : ProcessState::Dead;

  // Only one kind of evidence is used: a declared pid file settles the answer, then a socket, and
  // the port counts only when neither is declared.
  if (spec.pid_file) {
    if (read_pid_file(project_root, *spec.pid_file)) return ProcessState::Running;
    // The error_code overload keeps exists from throwing; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    if (ends_with_json(*spec.pid_file) &&
        fs::exists(resolve_path(project_root, *spec.pid_file), ec)) {
      return ProcessState::Running;
    }
    return absent;
  }
  if (!spec.socket) {
    const auto port = effective_port(spec);
    if (!port) return ProcessState::Untracked;
    // Zero can only come from the declared port, since effective_port drops a zero from the
    // environment. It counts as absent without a probe.
    return *port != 0 && net::port_listening(*port) ? ProcessState::Running : absent;
  }
  std::error_code ec;
  return fs::exists(project_root / fs::path(*spec.socket), ec) ? ProcessState::Running : absent;
}

// Walks NUL-separated NAME=value entries and stops at the first ORV_STACK: "A=1", NUL,
// "ORV_STACK=lab" gives "lab". The "=" in the key keeps longer names such as ORV_STACKS from
// matching. An empty value is treated like an unset one.
std::optional<std::string> stack_in_environment(std::string_view environ_block) {
  constexpr std::string_view kKey = "ORV_STACK=";
  while (!environ_block.empty()) {
    const auto end = environ_block.find('\0');
    // If no NUL follows, `end` is npos and substr takes the rest, so an unterminated last entry is
    // still read.
    const std::string_view entry = environ_block.substr(0, end);
    if (entry.starts_with(kKey)) {
      const std::string_view value = entry.substr(kKey.size());
      if (value.empty()) return std::nullopt;
      return util::to_valid_utf8(value);
    }
    if (end == std::string_view::npos) break;
    environ_block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> stack_of_process(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  // Linux shows here the environment the process was started with, so later changes made by the
  // process itself need not appear. Without a readable /proc entry the result is nullopt.
  const auto block = util::read_file(fs::path("/proc") / std::to_string(pid) / "environ");
  if (!block) return std::nullopt;
  return stack_in_environment(*block);
}

std::optional<std::vector<std::string>> dead_or_lying(const std::optional<Registry>& registry,
                                                      const fs::path& project_root) {
  // Keeps "no registry" (nullopt) apart from "nothing is red" (an empty list).
  if (!registry) return std::nullopt;
  std::vector<std::string> names;
  for (const ProcessSpec& spec : registry->process) {
    if (is_red(probe(project_root, spec))) names.push_back(spec.name);
  }
  return names;
}

}  // namespace orv::process_registry
