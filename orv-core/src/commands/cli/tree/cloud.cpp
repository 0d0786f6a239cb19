// The `cloud` command: the four sub-commands of a cloud install.
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands/cloud.h"
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

namespace {

// Built once: the tree keeps views into its texts, so this one must live as
// long as the process.
std::string_view skip_exchange_help() {
  static const std::string text =
      "Do not call " + std::string(cmd::cloud_cmd::kWebServiceHost) +
      ": keep the ORV_TOKEN / ORV_USER_ID already in `/data/.env` (tests, and a rebuild that kept its volume)";
  return text;
}

Command json_only(std::string_view name, std::string_view about) {
  Command c(name);
  c.about(about);
  c.arg(Arg::flag("json"));
  return c;
}

// Appends the sub-commands of `cloud`; nothing else of `cloud` is touched.
Command add_cloud_subcommands(Command c) {
  Command first_boot("first-boot");
  first_boot.about(
      "Provision this cloud orv from `/data/.provision.json` (written by the fleet agent). Idempotent: a "
      "provisioned orv is left alone. Deletes the provision file once its code is spent");
  first_boot.arg(Arg::positional("provision")
                     .type(ValueType::Path)
                     .help("The provision file (default `$ORV_DATA_DIR/.provision.json`)"));
  first_boot.arg(Arg::flag("skip_exchange").help(skip_exchange_help()));
  first_boot.arg(Arg::flag("json"));
  c.subcommand(std::move(first_boot));
  c.subcommand(json_only("check", "Refuse to start a cloud orv that isn't safe or isn't provisioned"));
  c.subcommand(json_only("selftest", "Chat-free health checks for the canary and the restore drill"));
  c.subcommand(json_only("apply-connectors", "Switch off the MCP servers that need real Mac hardware"));
  return c;
}

}  // namespace

void cloud_command(Command& c) {
  c.subcommand_required();
  c = add_cloud_subcommands(std::move(c));
}

}  // namespace orv::cli
