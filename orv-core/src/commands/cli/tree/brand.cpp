// The `brand` command: the five sub-commands that work on a brand
// configuration folder.
#include <string_view>
#include <utility>

#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

namespace {

// Declares the words and options of `brand` and carries out none of the work that the help texts
// describe. brand_command marks the command as needing a sub-command, then moves it through
// add_brand_subcommands, which appends the verbs and hands it back. The folder verbs share one
// shape, a required positional path and a --json flag, while `fire` needs its positional for the
// trigger and so takes the folder through an option with a default.
constexpr std::string_view kFolderHelp = "The brand folder (in a container: /brand)";

Arg folder() { return Arg::positional("dir").required().type(ValueType::Path); }

// Both arguments arrive ready-made so that each caller decides whether they carry a help text:
// `check` words both, `load` words the folder, and the other two leave both bare.
Command folder_verb(std::string_view name, std::string_view about, Arg dir, Arg json) {
  Command c(name);
  c.about(about);
  c.arg(std::move(dir));
  c.arg(std::move(json));
  return c;
}

// Appends the sub-commands of `brand`; nothing else of `brand` is touched.
Command add_brand_subcommands(Command c) {
  c.subcommand(folder_verb("check",
                           "Validate a brand config folder (brand.toml, persona.md, connectors.toml, seeds/). "
                           "Prints every problem found, not just the first; exits 0 when clean and 1 otherwise. "
                           "Reads only the folder: no database, no daemon, no network",
                           folder().help(kFolderHelp), Arg::flag("json").help("Print the report as JSON")));
  c.subcommand(folder_verb("load",
                           "Load `<dir>/knowledge/` into the brand principal (`principal:hub:<id>:brand`), one "
                           "source per file, idempotent by file hash; rows of files no longer present are removed",
                           folder().help(kFolderHelp), Arg::flag("json")));
  c.subcommand(folder_verb("apply-connectors",
                           "Set `mcp_servers.active = 1` for exactly the servers in `<dir>/connectors.toml` and 0 "
                           "for every other row. Exits 1 (nothing changed) if a listed server has no row or is "
                           "Mac-only",
                           folder(), Arg::flag("json")));
  c.subcommand(folder_verb("smoke",
                           "Run `<dir>/tests/questions.toml` through the local gateway as throwaway members "
                           "(deleted afterwards), and check an owner search returns 0 rows. Exits 1 on any failure",
                           folder(), Arg::flag("json")));

  Command fire("fire");
  fire.about(
      "Fire one `schedules.toml` trigger for one member now (the demo \"send it now\" button) through the local "
      "gateway. Prints the gateway's response");
  fire.arg(Arg::positional("trigger").required().help("The `[[trigger]].id` to fire"));
  fire.arg(Arg::option("member").required().help("The member id (`m_` + 24 lowercase hex)"));
  // The default fills the field when the option is absent: `brand fire morning --member m` yields
  // the folder /brand.
  fire.arg(Arg::option("dir").type(ValueType::Path).default_value("/brand").help(
      "The brand folder (for `schedules.toml`)"));
  fire.arg(Arg::flag("json"));
  c.subcommand(std::move(fire));
  return c;
}

}  // namespace

void brand_command(Command& c) {
  c.subcommand_required();
  // The command is moved out and assigned back to itself, so the sub-command requirement set one
  // line earlier has to survive the move.
  c = add_brand_subcommands(std::move(c));
}

}  // namespace orv::cli
