// The stack compositions of stacks.toml: which declared processes each named
// stack runs (and may run), its lanes, world and entrypoints, and the stack
// this process runs in (ORV_STACK). Loading is read-only; results are plain
// values owned by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::stack_registry {

// One composition, always written as a table (an array or any other value
// makes the file unusable). `lanes_on` / `lanes_off` tell absent apart from
// empty. No key is required; the checks beyond the types (known names, the
// world, an entrypoint, not both lane sets) come after decoding.
struct StackSpec {
  static constexpr std::string_view kName = "StackSpec";
  static constexpr bool kTableOnly = true;
  std::vector<std::string> processes;  // started, in this order
  std::vector<std::string> optional;   // may be part of the stack, never started
  std::optional<std::vector<std::string>> lanes_on;
  std::optional<std::vector<std::string>> lanes_off;
  std::string exec_world;
  std::vector<std::string> entrypoints;
  void fields(auto& f) {
    f("processes", processes);
    f("optional", optional);
    f("lanes_on", lanes_on);
    f("lanes_off", lanes_off);
    f("exec_world", exec_world);
    f("entrypoints", entrypoints);
  }
  friend bool operator==(const StackSpec&, const StackSpec&) = default;
};

struct Registry {
  static constexpr std::string_view kName = "Registry";
  std::uint32_t schema_version = 0;
  std::map<std::string, StackSpec> stacks;  // by name, byte order
  void fields(auto& f) {
    f("schema_version", schema_version);
    f("stacks", stacks);
  }
};

// Decodes the TOML text of stacks.toml; the file decodes as a whole or not
// at all (bad TOML, wrong types, duplicate keys), failing with the record
// reader's message.
Result<Registry> parse(std::string_view toml_text);

// <root>/stacks.toml, or nothing when it is missing, unreadable or invalid.
std::optional<Registry> load(const std::filesystem::path& project_root);

// What callers report when load() gives nothing: "stacks.toml not found or
// unreadable at " and the file's path.
std::string unusable_message(const std::filesystem::path& project_root);

// ORV_STACK when set, valid UTF-8 and not empty.
std::optional<std::string> current_stack();

// Whether this process runs in the cloud stack: ORV_STACK, trimmed, is
// exactly "cloud" (case matters). Read afresh on each call.
bool is_cloud_stack();

}  // namespace orv::stack_registry
