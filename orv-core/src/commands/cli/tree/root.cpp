// Root of the command tree and the verb list that the capability card shows.
#include "cli/tree/root.h"

#include <algorithm>

#include "cli/tree/verbs.h"

namespace orv::cli {

Command add_cli_verbs(Command root) {
  root.subcommands().reserve(128);
  add_connection_verbs(root);
  add_server_memory_verbs(root);
  add_routing_verbs(root);
  add_report_verbs(root);
  add_diagnostic_verbs(root);
  add_catalogue_verbs(root);
  add_lifecycle_verbs(root);
  add_inspector_verbs(root);
  add_index_verbs(root);
  add_health_verbs(root);
  add_serving_verbs(root);
  return root;
}

Command build_cli_command() {
  Command root = add_cli_verbs(Command("orv-core"));
  root.subcommand_required();
  root.about("Simple MCP server connection and tool discovery");
  return root;
}

const Command& cli_command() {
  // Never destroyed: taking thousands of nodes apart at exit would cost
  // every short command more than its own work.
  static const Command& tree = *new Command(build_cli_command());
  return tree;
}

std::vector<std::string> verb_list() {
  // The tree does not change while the process runs, so build the list once.
  static const std::vector<std::string> verbs = [] {
    std::vector<std::string> out;
    for (const auto& c : cli_command().subcommands())
      if (!c.is_hidden()) out.emplace_back(c.name());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return verbs;
}

}  // namespace orv::cli
