// Test helpers over the real command tree: parse words, read the typed
// value of a line that must parse, expect a refusal, take a help text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_value.h"
#include "cli/parser/parse.h"

namespace orv::cli::testing {

using Words = std::vector<std::string>;
using Kind = ParseResult::Kind;

// The tree, built once: parse results point into it, so it must outlive them.
const Command& tree();

ParseResult parse(const Words& words);
std::string joined(const Words& words);

// The command value of a line that must parse; fails the test (and gives an
// empty Cli) when it does not.
Cli parse_cli(const Words& words);

// The top-level value of a line that must parse.
template <class T>
T command(const Words& words) {
  Cli cli = parse_cli(words);
  T* value = get_if<T>(&cli.command);
  if (!value) {
    ADD_FAILURE() << joined(words) << " parsed into another command: " << cli.path;
    return T{};
  }
  return std::move(*value);
}

// The sub-command value of a group line that must parse.
template <class Group, class Sub>
Sub subcommand(const Words& words) {
  Group group = command<Group>(words);
  Sub* value = get_if<Sub>(&group.command);
  if (!value) {
    ADD_FAILURE() << joined(words) << " parsed into another sub-command, index " << group.command.index();
    return Sub{};
  }
  return std::move(*value);
}

// The words must be refused with exit status 2 and an error naming `needle`.
void expect_refused(const Words& words, std::string_view needle);

// The help that the words ask for (standard output, exit 0).
std::string help_of(const Words& words);

// `count` top-level command names in declaration order, from `first` on.
Words run_from(std::string_view first, std::size_t count);

}  // namespace orv::cli::testing
