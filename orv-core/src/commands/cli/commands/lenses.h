// Command values of the `lenses` group: managing installed lenses and the
// consents granted to their actions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace lenses_permissions_cmd {

// Carries the parsed words of the `lenses` group as plain values. `Lenses` holds a
// `LensesCommand`, which is one of the sub-command structs; choosing `permissions` adds one more
// level, whose own choice is between listing and revoking consents. A visitor passed to `fields`
// gets a key text and a reference for an argument, so it can read or fill the member through it,
// while a nested group goes through `f.group`. The phase is declared once, on `Lenses`, because
// the sub-commands here carry no traits.
struct List {
  static constexpr std::string_view kName = "list";
  bool all = false;
  bool json = false;
  void fields(auto& f) {
    f("all", all);
    f("json", json);
  }
};

// `target` stays one text such as "news:open", so splitting it at the colon and refusing a
// malformed one fall to the code that handles it. Leaving `domain` out gives the widest
// revocation, not an error.
struct Revoke {
  static constexpr std::string_view kName = "revoke";
  std::string target;  // "<lens_id>:<action_id>", not checked here
  std::optional<std::string> domain;  // absent: every domain
  bool json = false;
  void fields(auto& f) {
    f("target", target);
    f("domain", domain);
    f("json", json);
  }
};

}  // namespace lenses_permissions_cmd

using LensPermissionsCommand = OneOf<lenses_permissions_cmd::List, lenses_permissions_cmd::Revoke>;
// The same type under the name that follows the group's words.
using LensesPermissionsCommand = LensPermissionsCommand;

namespace lenses_cmd {

struct List {
  static constexpr std::string_view kName = "list";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct Inspect {
  static constexpr std::string_view kName = "inspect";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

struct Install {
  static constexpr std::string_view kName = "install";
  std::string git_url;
  std::optional<std::string> version;
  bool json = false;
  void fields(auto& f) {
    f("git_url", git_url);
    f("version", version);
    f("json", json);
  }
};

struct Uninstall {
  static constexpr std::string_view kName = "uninstall";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

struct Enable {
  static constexpr std::string_view kName = "enable";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

struct Disable {
  static constexpr std::string_view kName = "disable";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

// A second choice nested in the first: `lenses permissions revoke news:open` gives a `Lenses`
// holding `Permissions`, which holds `Revoke` with the target "news:open".
struct Permissions {
  static constexpr std::string_view kName = "permissions";
  LensPermissionsCommand command;
  void fields(auto& f) { f.group(command); }
};

struct Scaffold {
  static constexpr std::string_view kName = "scaffold";
  std::string id;
  std::string url;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("url", url);
    f("json", json);
  }
};

// Shares its command word with the top-level `health-check` in lifecycle.h; the namespace keeps
// the two types apart, and the group word keeps the two commands apart.
struct HealthCheck {
  static constexpr std::string_view kName = "health-check";
  std::string id;
  std::optional<std::string> url;  // absent: the lens's first url_pattern
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("url", url);
    f("json", json);
  }
};

struct Search {
  static constexpr std::string_view kName = "search";
  std::optional<std::string> query;
  bool json = false;
  void fields(auto& f) {
    f("query", query);
    f("json", json);
  }
};

}  // namespace lenses_cmd

using LensesCommand = OneOf<lenses_cmd::List, lenses_cmd::Inspect, lenses_cmd::Install, lenses_cmd::Uninstall,
                            lenses_cmd::Enable, lenses_cmd::Disable, lenses_cmd::Permissions, lenses_cmd::Scaffold,
                            lenses_cmd::HealthCheck, lenses_cmd::Search>;

struct Lenses {
  static constexpr std::string_view kName = "lenses";
  // Stands for the nested values too, since they declare no traits. Giving one sub-command a
  // different phase would take a `traits()` method, as `Mem` has.
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase, .process_guard = false};
  LensesCommand command;
  void fields(auto& f) { f.group(command); }
};

}  // namespace orv::cli::cmd
