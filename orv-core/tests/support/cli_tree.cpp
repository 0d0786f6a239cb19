// Test helpers over the real command tree.
#include "support/cli_tree.h"

#include <type_traits>

#include "cli/command_value.h"
#include "cli/tree/root.h"

namespace orv::cli::testing {

const Command& tree() {
  static const Command root = build_cli_command();
  return root;
}

ParseResult parse(const Words& words) { return parse_command_line(tree(), words); }

// The separator depends on `out` being empty, so {"a", "b"} gives "a b" with no leading space.
std::string joined(const Words& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

Cli parse_cli(const Words& words) {
  ParseResult r = parse(words);
  if (r.kind != Kind::Matched) {
    ADD_FAILURE() << joined(words) << " did not parse:\n" << r.output;
    return Cli{};
  }
  // A line the tree accepts can still fail here, when its matches are turned into typed values, so
  // this stage reports its own error.
  auto cli = parse_cli_matches(r.matches);
  if (!cli) {
    ADD_FAILURE() << joined(words) << ": " << cli.error().message();
    return Cli{};
  }
  return std::move(*cli);
}

// The caller owns the returned object; `command<T>` takes it into a unique_ptr and casts it back
// to `T*`.
void* detail::take_command(const Words& words, const std::type_info& type) {
  Cli cli = parse_cli(words);
  void* value = nullptr;
  if (!cli.command.empty()) {
    cli.command.visit([&](auto& held) {
      using T = std::remove_cvref_t<decltype(held)>;
      // Exact type equality is what makes that cast from `void*` valid, so a looser match here
      // would break it.
      if (typeid(T) == type) value = new T(std::move(held));
    });
  }
  if (!value) ADD_FAILURE() << joined(words) << " parsed into another command: " << cli.path;
  return value;
}

// EXPECT rather than ASSERT lets all three checks report, even when the kind is already wrong.
void expect_refused(const Words& words, std::string_view needle) {
  ParseResult r = parse(words);
  EXPECT_EQ(r.kind, Kind::Error) << joined(words) << "\n" << r.output;
  EXPECT_EQ(r.exit_code(), 2) << joined(words);
  EXPECT_NE(r.output.find(needle), std::string::npos) << joined(words) << "\n" << r.output;
}

std::string help_of(const Words& words) {
  ParseResult r = parse(words);
  EXPECT_EQ(r.kind, Kind::Help) << joined(words) << "\n" << r.output;
  return r.output;
}

// Copies names from the match on, stopping at `count` or the end of the list: over a, b, c,
// starting at b, a count of 2 or 5 gives b, c. An unknown `first` gives an empty list.
Words run_from(std::string_view first, std::size_t count) {
  const auto& subs = tree().subcommands();
  Words out;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (subs[i].name() != first) continue;
    for (std::size_t k = i; k < subs.size() && out.size() < count; ++k) out.emplace_back(subs[k].name());
  }
  return out;
}

}  // namespace orv::cli::testing
