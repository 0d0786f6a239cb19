// The install's declaration of its long-running processes (processes.toml)
// and the probe that tells, without a process manager, whether a declared
// process runs now: from its pid file, its socket file or its loopback port.
// Whether a process that is not running is a failure depends on the stack
// compositions of stacks.toml and on ORV_STACK.
//
// Nothing is cached: every call reads the files and the environment afresh.
// The functions hold no shared state; probes block (file reads, one TCP
// connect of at most 300 ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::stack_registry {
struct Registry;
}

namespace orv::process_registry {

// One declared process; keys in file order (the order of the array form,
// which needs at least the values up to `log`; values past the twelfth are
// ignored). Texts are kept exactly as written, free of any list of values.
struct ProcessSpec {
  static constexpr std::string_view kName = "ProcessSpec";
  static constexpr std::size_t kMinArray = 10;
  std::string name;
  std::string kind;
  std::string owner;
  std::optional<std::uint16_t> port;
  std::optional<std::string> port_env;
  std::optional<std::string> pid_file;
  std::optional<std::string> socket;
  std::string liveness;
  std::optional<std::string> staleness;
  std::optional<std::string> log;
  bool optional = false;
  std::optional<std::vector<std::string>> os;  // none: every platform
  void fields(auto& f) {
    f.required("name", name);
    f.required("kind", kind);
    f.required("owner", owner);
    f("port", port);
    f("port_env", port_env);
    f("pid_file", pid_file);
    f("socket", socket);
    f.required("liveness", liveness);
    f("staleness", staleness);
    f("log", log);
    f("optional", optional);
    f("os", os);
  }
  friend bool operator==(const ProcessSpec&, const ProcessSpec&) = default;
};

// One declared launchd agent; its array form needs all four values.
struct AgentSpec {
  static constexpr std::string_view kName = "AgentSpec";
  static constexpr std::size_t kMinArray = 4;
  std::string name;
  std::string plist;
  std::string status;
  std::optional<std::string> note = std::nullopt;
  void fields(auto& f) {
    f.required("name", name);
    f.required("plist", plist);
    f.required("status", status);
    f("note", note);
  }
  friend bool operator==(const AgentSpec&, const AgentSpec&) = default;
};

struct Registry {
  static constexpr std::string_view kName = "Registry";
  std::vector<ProcessSpec> process;
  std::vector<AgentSpec> agent;
  void fields(auto& f) {
    f("process", process);
    f("agent", agent);
  }
};

enum class ProcessState { Running, AbsentOptional, Dead, StalePidFile, Untracked };

// "running", "absent (optional)", "DEAD", "STALE PID FILE", "UNTRACKED".
std::string_view state_word(ProcessState state);
// Reported as not running: DEAD and STALE PID FILE.
bool is_red(ProcessState state);
// The red states and UNTRACKED.
bool is_problem(ProcessState state);

// Decodes the TOML text of processes.toml; any wrong type, out-of-range
// port or missing required field fails the whole file with a message such
// as "missing field `liveness`".
Result<Registry> parse(std::string_view toml_text);

// <root>/processes.toml, or nothing when missing, unreadable or invalid.
std::optional<Registry> load(const std::filesystem::path& project_root);

// Whether `os` is given and lacks this platform ("linux" here); an empty
// list counts as lacking it. Such a process is never probed.
bool outside_platform(const ProcessSpec& spec);

// The live verdict on one declared process. A pid file holding a number
// whose process is gone from /proc, or is a zombie, gives STALE PID FILE.
// Never fails.
ProcessState probe(const std::filesystem::path& project_root, const ProcessSpec& spec);

// "~/rest" lies under $HOME (or is "rest" when HOME is unset); any other
// path is joined to the project root (absolute paths stay as they are).
std::filesystem::path resolve_path(const std::filesystem::path& project_root,
                                   std::string_view path);

// The port named by `port_env` when that variable holds 1..65535 (blanks
// around allowed), else the `port` field (possibly none or 0).
std::optional<std::uint16_t> effective_port(const ProcessSpec& spec);

// The pid written in the pid file (blanks around allowed); none for a
// ".json" pid file, a missing file or anything but a 32-bit number.
std::optional<std::int32_t> read_pid_file(const std::filesystem::path& project_root,
                                          std::string_view pid_file);

// (composition name, listed only as optional) for every composition that
// names the process, in composition-name order.
std::vector<std::pair<std::string, bool>> stack_membership(const stack_registry::Registry& stacks,
                                                           std::string_view process_name);

// Whether a process that is not running is tolerated, given the loaded
// stacks file and the current stack (ORV_STACK) or none.
bool absence_tolerated(const stack_registry::Registry& stacks, std::string_view process_name,
                       std::optional<std::string_view> current_stack);

// The stack a running process was started in: its ORV_STACK, read from its
// environment; none when it has none, it is empty, or it cannot be read.
std::optional<std::string> stack_of_process(std::int32_t pid);

// The same rule over a NUL-separated environment block: the first
// "ORV_STACK=" entry decides, and an empty value means no stack.
std::optional<std::string> stack_in_environment(std::string_view environ_block);

// The names of the declared processes, in registry order; nothing without a
// registry or when it declares none.
std::optional<std::vector<std::string>> declared_names(const std::optional<Registry>& registry);

// Names of the declared processes that probe DEAD or STALE PID FILE, in
// registry order; nothing at all without a registry.
std::optional<std::vector<std::string>> dead_or_lying(const std::optional<Registry>& registry,
                                                      const std::filesystem::path& project_root);

}  // namespace orv::process_registry
