// Parsed argument values of one command level.
#include "cli/parser/matches.h"

namespace orv::cli {

// Stores one slot per declared argument, at the same index as in the command's args(), and answers
// lookups by id through find(), while chosen sub-commands form a chain of levels that path()
// walks.
Matches::Matches(const Command& command) : command_(&command), args_(command.args().size()) {}

const ArgMatch* Matches::find(std::string_view id) const {
  // A level without a command, like an unknown id, reads as absent.
  if (!command_) return nullptr;
  int i = command_->arg_index(id);
  return i < 0 ? nullptr : &args_[static_cast<std::size_t>(i)];
}

bool Matches::given(std::string_view id) const {
  const ArgMatch* m = find(id);
  return m && m->occurrences > 0;
}

bool Matches::flag(std::string_view id) const { return given(id); }

std::optional<std::string> Matches::value(std::string_view id) const {
  const ArgMatch* m = find(id);
  if (!m || m->values.empty()) return std::nullopt;
  return m->values.front();
}

std::vector<std::string> Matches::values(std::string_view id) const {
  const ArgMatch* m = find(id);
  return m ? m->values : std::vector<std::string>{};
}

std::string Matches::path() const {
  std::string out;
  // Starts below the root, so the program's own name is left out.
  const Matches* level = subcommand();
  while (level) {
    if (!out.empty()) out += ' ';
    out += level->command().name();
    level = level->subcommand();
  }
  return out;
}

Matches& Matches::choose_subcommand(const Command& sub) {
  subcommand_name_ = std::string(sub.name());
  // Replaces any level chosen before, which invalidates references to it.
  subcommand_ = std::make_unique<Matches>(sub);
  return *subcommand_;
}

}  // namespace orv::cli
