// The whole orv-core command line as one declarative tree.
#pragma once

#include <string>
#include <vector>

#include "cli/parser/command.h"

namespace orv::cli {

// The root command "orv-core" with every top-level command appended.
Command build_cli_command();

// That tree, built once per process on first use; it never changes while the
// process runs, so the run's own parse and the process guard's reading of
// other command lines share it. Safe from any thread.
const Command& cli_command();

// Appends the top-level commands to the root, in declaration order.
Command add_cli_verbs(Command root);

// The names of the visible top-level commands, in byte order.
std::vector<std::string> verb_list();

}  // namespace orv::cli
