// Root of the command tree and the verb list that the capability card shows.
#include "cli/tree/root.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

Command build_root(VerbList::Want want, std::string_view only = {}) {
  Command root("orv-core");
  root.subcommands().reserve(want == VerbList::Want::One ? 1 : 128);
  VerbList verbs(root, want, only);
  add_connection_verbs(verbs);
  add_server_memory_verbs(verbs);
  add_routing_verbs(verbs);
  add_report_verbs(verbs);
  add_diagnostic_verbs(verbs);
  add_catalogue_verbs(verbs);
  add_lifecycle_verbs(verbs);
  add_inspector_verbs(verbs);
  add_index_verbs(verbs);
  add_health_verbs(verbs);
  add_serving_verbs(verbs);
  root.subcommand_required();
  root.about("Simple MCP server connection and tool discovery");
  return root;
}

// The trees are never destroyed: taking their nodes apart at exit would
// cost a short command more than its own work.
const Command& heads() {
  static const Command& tree = *new Command(build_cli_heads());
  return tree;
}

}  // namespace

void VerbList::add(std::string_view name, void (*fill)(Command&), std::string_view about) {
  if (!wanted(name)) return;
  Command head(name);
  head.about(about);
  add_head(std::move(head), fill);
}

void VerbList::add_long(std::string_view name, void (*fill)(Command&), std::string_view long_about) {
  if (!wanted(name)) return;
  Command head(name);
  head.long_about(long_about);
  add_head(std::move(head), fill);
}

void VerbList::add_head(Command&& head, void (*fill)(Command&)) {
  if (fill && want_ != Want::Heads) fill(head);
  root_.subcommand(std::move(head));
}

void VerbList::add(Command&& built) {
  if (wanted(built.name())) root_.subcommand(std::move(built));
}

void VerbList::add(const Command& built) {
  if (wanted(built.name())) root_.subcommand(built);
}

Command build_cli_command() { return build_root(VerbList::Want::All); }

Command build_cli_command_for(std::string_view verb) { return build_root(VerbList::Want::One, verb); }

Command build_cli_heads() { return build_root(VerbList::Want::Heads); }

const Command& cli_command_for(std::span<const std::string> words) {
  // Below the root the parse never looks at the root's other commands, so a
  // tree holding only the chosen one parses alike; `help` names the command
  // whose help it shows in its next word. At the root itself (no word, an
  // option, a word that is no command) the parse reads only the commands'
  // names and about texts, for the help, the errors and their suggestions.
  std::string_view verb = words.empty() ? std::string_view() : std::string_view(words.front());
  if (verb == "help" && words.size() > 1) verb = words[1];
  if (verb.empty() || verb.starts_with('-')) return heads();
  static std::mutex lock;
  static auto& trees = *new std::map<std::string, const Command*, std::less<>>();
  const std::lock_guard<std::mutex> hold(lock);
  if (auto known = trees.find(verb); known != trees.end()) return *known->second;
  Command one = build_cli_command_for(verb);
  const Command* tree = one.has_subcommands() ? new Command(std::move(one)) : &heads();
  trees.emplace(std::string(verb), tree);
  return *tree;
}

std::vector<std::string> verb_list() {
  // The tree does not change while the process runs, so build the list once.
  static const std::vector<std::string> verbs = [] {
    std::vector<std::string> out;
    for (const auto& c : heads().subcommands())
      if (!c.is_hidden()) out.emplace_back(c.name());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return verbs;
}

}  // namespace orv::cli
