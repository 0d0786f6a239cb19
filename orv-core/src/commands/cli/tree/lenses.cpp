// The `lenses` command: its ten verbs, `permissions` with its two, and the
// `--json` flag that ends every leaf verb.
#include <initializer_list>
#include <string_view>
#include <utility>

#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

namespace {

// One text for the flag, so help reads the same under each leaf.
constexpr std::string_view kJsonHelp = "Emit machine-readable JSON (for AGENT_ACTIONS / scripting)";

// A leaf verb: its own arguments first, then `--json`.
Command leaf(std::string_view name, std::string_view about, std::initializer_list<Arg> args) {
  Command c(name);
  // The elements of an initializer_list are const, so each Arg is copied into the command, not
  // moved.
  for (const Arg& a : args) c.arg(a);
  c.arg(Arg::flag("json").help(kJsonHelp));
  c.about(about);
  return c;
}

// Returns the Arg still open to chaining, so a caller can add help text to it; `enable` and
// `disable` use it without any.
Arg required_positional(std::string_view id) { return Arg::positional(id).required(); }

// A group inside a group, so it is built by hand and not through leaf(): `--json` belongs to its
// two verbs, and `permissions` alone is not a complete line.
Command permissions() {
  Command c("permissions");
  c.subcommand_required();
  c.subcommand(leaf("list", "List active consents (use --all to include revoked)", {Arg::flag("all")}));
  // The target stays one positional text such as `github.pr:approve`; nothing here splits it at
  // the colon or checks its form.
  c.subcommand(leaf("revoke", "Revoke a consent. Format: <lens_id>:<action_id>",
                    {required_positional("target").help("Format: <lens_id>:<action_id>  e.g. github.pr:approve"),
                     Arg::option("domain").help("Optional domain scope. If omitted, revokes for all domains")}));
  c.about("Permissions / consents granted to lens actions");
  return c;
}

// Appends the verbs of `lenses`; the command's own name, about text and
// settings are its creator's.
Command add_lenses_verbs(Command c) {
  // The empty list means no arguments of its own, which still leaves `--json`.
  c.subcommand(leaf("list", "List all installed lenses (built-in + community), with status and usage", {}));
  c.subcommand(leaf("inspect", "Show full manifest + metadata for one lens",
                    {required_positional("id").help("The lens type id, e.g. `recipe.allrecipes`")}));
  c.subcommand(leaf("install", "Install a lens from a git URL. The repo must contain manifest.json + index.js",
                    {required_positional("git_url").help("Git URL to clone (https:// or git@)"),
                     Arg::option("version").help("Optional version tag / branch to check out after clone")}));
  c.subcommand(leaf("uninstall", "Uninstall a user-installed lens. Built-ins refused",
                    {required_positional("id").help("The lens type id")}));
  c.subcommand(leaf("enable", "Enable a previously disabled lens", {required_positional("id")}));
  c.subcommand(
      leaf("disable", "Disable a lens without uninstalling it (hides from registry)", {required_positional("id")}));
  c.subcommand(permissions());
  c.subcommand(leaf("scaffold", "Scaffold a new lens stub at ~/.orv/lenses/<id>/ from a URL hint",
                    {required_positional("id").help("New lens id (e.g. recipe.foobar)"),
                     required_positional("url").help("Sample URL the lens should work against")}));
  c.subcommand(leaf("health-check", "Run a one-shot health check against a specific lens",
                    {required_positional("id"),
                     Arg::option("url").help("Optional sample URL. Falls back to the lens's first url_pattern")}));
  // The query is not required, unlike the other positionals in this group, so `lenses search`
  // parses without one.
  c.subcommand(leaf("search", "Search the community directory", {Arg::positional("query")}));
  return c;
}

}  // namespace

void lenses_command(Command& c) {
  c.subcommand_required();
  // The requirement set above lasts because it travels into add_lenses_verbs with the moved
  // command and comes back in the assigned result. Dropping the assignment would leave `c` moved
  // from and without its verbs.
  c = add_lenses_verbs(std::move(c));
}

}  // namespace orv::cli
