// What the parser found for one command level: each argument's values under
// its id, and the chosen sub-command with its own level.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parser/command.h"

namespace orv::cli {

struct ArgMatch {
  std::vector<std::string> values;  // already checked against the argument's type
  std::uint32_t occurrences = 0;    // times given on the command line
  bool from_default = false;        // the values are the declared default
};

class Matches {
 public:
  Matches() = default;
  explicit Matches(const Command& command);

  const Command& command() const { return *command_; }
  bool valid() const { return command_ != nullptr; }

  // True when the argument was given on the command line (a default does not count).
  bool given(std::string_view id) const;
  // A flag's state; false for an id that is not a flag of this level.
  bool flag(std::string_view id) const;
  // The single value (given or default); nothing when absent.
  std::optional<std::string> value(std::string_view id) const;
  // Every value in command-line order; empty when absent.
  std::vector<std::string> values(std::string_view id) const;

  // The chosen sub-command's name and level; nothing when none was chosen.
  std::string_view subcommand_name() const { return subcommand_name_; }
  const Matches* subcommand() const { return subcommand_.get(); }

  // The command path below the root, words joined by spaces ("workspace render").
  std::string path() const;

  // Used by the parser while it fills the level.
  ArgMatch& slot(std::size_t index) { return args_[index]; }
  const ArgMatch& slot(std::size_t index) const { return args_[index]; }
  Matches& choose_subcommand(const Command& sub);

 private:
  const ArgMatch* find(std::string_view id) const;

  const Command* command_ = nullptr;
  std::vector<ArgMatch> args_;  // parallel to command().args()
  std::string subcommand_name_;
  std::unique_ptr<Matches> subcommand_;
};

}  // namespace orv::cli
