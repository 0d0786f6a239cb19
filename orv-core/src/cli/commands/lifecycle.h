// Command values of remove, status, reconnect, health-check, migrate,
// remove-all, reconnect-all, config, update-config, config-startup,
// export-servers and import-servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

// Plain value types, one per top-level command, that carry parsed arguments to the dispatch, which
// picks its arm by type. Each struct pairs the command word in kName with a fields template that
// passes its argument members, under string keys, to a caller-supplied visitor; commands without
// arguments leave the body empty. Members go in with their own types, so a visitor can tell a
// plain string from an optional, a flag or a list.
struct Remove {
  static constexpr std::string_view kName = "remove";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct Status {
  static constexpr std::string_view kName = "status";
  std::optional<std::string> name;  // absent: every server
  bool detailed = false;
  void fields(auto& f) {
    f("name", name);
    f("detailed", detailed);
  }
};

struct Reconnect {
  static constexpr std::string_view kName = "reconnect";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct HealthCheck {
  static constexpr std::string_view kName = "health-check";
  bool metrics = false;
  void fields(auto& f) { f("metrics", metrics); }
};

// Takes no arguments: the run sequence has already migrated the core database on opening it, so
// the dispatch arm for this type only checks the file and reports the version.
struct Migrate {
  static constexpr std::string_view kName = "migrate";
  void fields(auto&) {}
};

struct RemoveAll {
  static constexpr std::string_view kName = "remove-all";
  void fields(auto&) {}
};

struct ReconnectAll {
  static constexpr std::string_view kName = "reconnect-all";
  void fields(auto&) {}
};

struct Config {
  static constexpr std::string_view kName = "config";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct UpdateConfig {
  static constexpr std::string_view kName = "update-config";
  std::string name;
  std::string command;
  std::vector<std::string> args;
  void fields(auto& f) {
    f("name", name);
    f("command", command);
    f("args", args);
  }
};

struct ConfigStartup {
  static constexpr std::string_view kName = "config-startup";
  std::string name;
  std::vector<std::string> startup_args;  // "key=value" texts as typed, from --set
  // The key follows the member, not the option: the texts typed after --set travel under
  // startup_args.
  void fields(auto& f) {
    f("name", name);
    f("startup_args", startup_args);
  }
};

struct ExportServers {
  static constexpr std::string_view kName = "export-servers";
  void fields(auto&) {}
};

struct ImportServers {
  static constexpr std::string_view kName = "import-servers";
  void fields(auto&) {}
};

}  // namespace orv::cli::cmd
