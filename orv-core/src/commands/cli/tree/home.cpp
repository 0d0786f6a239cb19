// The `home` command: exporting this install's home to a bundle and
// importing one.
#include <utility>

#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

namespace {

Arg path_option(std::string_view id) { return Arg::option(id).type(ValueType::Path); }

// Appends the sub-commands of `home`; nothing else of `home` is touched.
Command add_home_subcommands(Command c) {
  Command out("export");
  out.about("Pack this orv's home into one file (memory, notes, skills, schedules, settings)");
  out.arg(path_option("out").required().help("Where to write the bundle (a .zip)"));
  out.arg(path_option("root").help("The install root (default: ORV_PROJECT_PATH, else the current folder)"));
  out.arg(Arg::flag("json"));
  c.subcommand(std::move(out));

  Command in("import");
  in.about("Unpack a home bundle into this install");
  in.arg(Arg::positional("file").required().type(ValueType::Path));
  in.arg(path_option("root"));
  in.arg(Arg::flag("replace").help(
      "Replace a home that already has memories (the old one is moved aside, not deleted)"));
  in.arg(Arg::flag("json"));
  c.subcommand(std::move(in));
  return c;
}

}  // namespace

void home_command(Command& c) {
  c.subcommand_required();
  c = add_home_subcommands(std::move(c));
}

}  // namespace orv::cli
