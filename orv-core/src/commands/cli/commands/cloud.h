// Command values of the `cloud` group: first boot, the start gate, the
// self-test and the connector switch of a cloud install.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace cloud_cmd {

// The product's web service that first boot trades its connect code with;
// the help of `--skip-exchange` names it, and the cloud handler's built-in
// address should use the same host.
inline constexpr std::string_view kWebServiceHost = "orv.example.com";

struct FirstBoot {
  static constexpr std::string_view kName = "first-boot";
  std::optional<std::filesystem::path> provision;  // absent: the handler's default file
  bool skip_exchange = false;
  bool json = false;
  void fields(auto& f) {
    f("provision", provision);
    f("skip_exchange", skip_exchange);
    f("json", json);
  }
};

struct Check {
  static constexpr std::string_view kName = "check";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct Selftest {
  static constexpr std::string_view kName = "selftest";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct ApplyConnectors {
  static constexpr std::string_view kName = "apply-connectors";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

}  // namespace cloud_cmd

using CloudCommand = OneOf<cloud_cmd::FirstBoot, cloud_cmd::Check, cloud_cmd::Selftest, cloud_cmd::ApplyConnectors>;

struct Cloud {
  static constexpr std::string_view kName = "cloud";
  static constexpr CommandTraits kTraits{.phase = Phase::NoProject};
  CloudCommand command;
  void fields(auto& f) { f.group(command); }
};

}  // namespace orv::cli::cmd
