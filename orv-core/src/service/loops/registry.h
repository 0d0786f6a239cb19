// The loop registry: which proactive loops the project declares in
// `loops.toml`, and for whom each one's findings are (the person or the
// operator). Read by the findings command and the heartbeat's attention.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace orv::loops::registry {

struct LoopSpec {
  std::string audience{};      // "user" or "operator"
  std::string severity_max{};  // empty when not given
  std::string kill_switch{};   // empty when not given
  friend bool operator==(const LoopSpec&, const LoopSpec&) = default;
};

// Loop name -> spec, in ascending order of name.
using Registry = std::map<std::string, LoopSpec, std::less<>>;

// Reads the sections "[loops.<name>]" of `text`, line by line, each line
// trimmed: any other line opening with "[" ends the section; "#" lines are
// comments; "key = value" pairs with the value cut at "#", trimmed and
// unquoted. A section counts (replacing an earlier one of its name) only
// with audience "user" or "operator". Pure.
Registry parse(std::string_view text);

// parse() of <project_root>/loops.toml; empty when missing or unreadable.
Registry load(const std::filesystem::path& project_root);

}  // namespace orv::loops::registry
