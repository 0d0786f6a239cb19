// Command values of the `agents` group: the bridge to the other coding
// agents on this machine and the capture schedule of their sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

// Host keys, sources, instruction files and cron expressions are held as
// typed; the bridge's handlers judge them.
namespace agents_cmd {
struct Detect {
  static constexpr std::string_view kName = "detect";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};
struct Install {
  static constexpr std::string_view kName = "install";
  std::string target;
  std::optional<std::string> path;  // text: the handler resolves it
  bool dry_run = false;
  void fields(auto& f) {
    f("target", target);
    f("path", path);
    f("dry_run", dry_run);
  }
};
struct Remove {
  static constexpr std::string_view kName = "remove";
  std::string target;
  std::optional<std::string> path;
  bool dry_run = false;
  void fields(auto& f) {
    f("target", target);
    f("path", path);
    f("dry_run", dry_run);
  }
};
struct Doctor {
  static constexpr std::string_view kName = "doctor";
  void fields(auto&) {}
};
struct Enable {
  static constexpr std::string_view kName = "enable";
  std::string source;
  std::string cron;  // the tree's default is hourly, "0 * * * *"
  void fields(auto& f) {
    f("source", source);
    f("cron", cron);
  }
};
struct Disable {
  static constexpr std::string_view kName = "disable";
  std::string source;
  void fields(auto& f) { f("source", source); }
};
}  // namespace agents_cmd

using AgentsCommand = OneOf<agents_cmd::Detect, agents_cmd::Install, agents_cmd::Remove,
                            agents_cmd::Doctor, agents_cmd::Enable, agents_cmd::Disable>;

struct Agents {
  static constexpr std::string_view kName = "agents";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  AgentsCommand command;
  void fields(auto& f) { f.group(command); }
};

}  // namespace orv::cli::cmd
