// Test helpers over the real command tree: parse words, read the typed
// value of a line that must parse, expect a refusal, take a help text.
//
// This header names no command: a test includes the header of the commands
// it reads (cli/commands/<run>.h), and cli/command_value.h only when it
// handles the whole `Cli` value, so that a change to one command's header
// rebuilds only the tests of that command.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "cli/parser/parse.h"

namespace orv::cli {
struct Cli;  // cli/command_value.h
}  // namespace orv::cli

namespace orv::cli::testing {

using Words = std::vector<std::string>;
using Kind = ParseResult::Kind;

// The tree, built once: parse results point into it, so it must outlive them.
const Command& tree();

ParseResult parse(const Words& words);
std::string joined(const Words& words);

// The command value of a line that must parse; fails the test (and gives an
// empty Cli) when it does not. Callers include cli/command_value.h.
Cli parse_cli(const Words& words);

namespace detail {
// The top-level value of a line that must parse, moved to a new object of
// the type `type` names; null (and a failed test) when the line does not
// parse into that type. Out of line, where the list of commands is known.
void* take_command(const Words& words, const std::type_info& type);
}  // namespace detail

// The top-level value of a line that must parse.
template <class T>
T command(const Words& words) {
  std::unique_ptr<T> value(static_cast<T*>(detail::take_command(words, typeid(T))));
  if (!value) return T{};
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
