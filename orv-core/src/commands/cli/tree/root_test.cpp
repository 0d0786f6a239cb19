// The whole command tree: every path answers --help with its about text,
// the declaration rules hold everywhere, and the verb list agrees with the
// root help.
#include "cli/tree/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/command_value.h"
#include "cli/parser/help.h"
#include "cli/parser/parse.h"

namespace orv::cli {
namespace {

const Command& tree() {
  static const Command root = build_cli_command();
  return root;
}

void walk(const Command& c, std::vector<std::string>& path,
          const std::function<void(const Command&, const std::vector<std::string>&)>& visit) {
  visit(c, path);
  for (const auto& sub : c.subcommands()) {
    path.emplace_back(sub.name());
    walk(sub, path, visit);
    path.pop_back();
  }
}

void walk_all(const std::function<void(const Command&, const std::vector<std::string>&)>& visit) {
  std::vector<std::string> path;
  walk(tree(), path, visit);
}

TEST(CommandTree, EveryPathAnswersHelpWithItsAbout) {
  std::size_t paths = 0;
  walk_all([&](const Command& c, const std::vector<std::string>& path) {
    ++paths;
    for (const char* ask : {"--help", "-h"}) {
      std::vector<std::string> words = path;
      words.push_back(ask);
      ParseResult r = parse_command_line(tree(), words);
      ASSERT_EQ(r.kind, ParseResult::Kind::Help) << c.name() << " " << ask << "\n" << r.output;
      std::string_view head = std::string_view(ask) == "--help" && !c.long_about().empty() ? c.long_about() : c.about();
      EXPECT_FALSE(head.empty()) << "no about text: " << c.name();
      EXPECT_TRUE(r.output.starts_with(head)) << r.output;
    }
    if (c.has_subcommands() && !path.empty()) {
      std::vector<std::string> words = {"help"};
      words.insert(words.end(), path.begin(), path.end());
      EXPECT_EQ(parse_command_line(tree(), words).kind, ParseResult::Kind::Help);
    }
  });
  EXPECT_GT(paths, 121u);
}

TEST(CommandTree, DeclarationRulesHoldEverywhere) {
  std::size_t hidden_commands = 0, short_letters = 0;
  walk_all([&](const Command& c, const std::vector<std::string>&) {
    EXPECT_EQ(c.is_subcommand_required(), c.has_subcommands()) << c.name();
    if (c.is_hidden()) ++hidden_commands;
    std::set<std::string> ids, longs, subs;
    for (const auto& sub : c.subcommands()) EXPECT_TRUE(subs.insert(std::string(sub.name())).second) << sub.name();
    for (const auto& a : c.args()) {
      EXPECT_TRUE(ids.insert(std::string(a.id())).second) << c.name() << ": " << a.id();
      if (!a.is_positional()) {
        EXPECT_TRUE(longs.insert(a.long_flag()).second) << c.name() << ": " << a.long_flag();
        EXPECT_NE(a.long_flag(), "--help");
      }
      if (a.short_letter()) ++short_letters;
      if (a.has_default()) {
        EXPECT_FALSE(value_type_error(a.type(), a.default_text()).has_value())
            << c.name() << ": default of " << a.id() << " does not convert";
      }
    }
  });
  EXPECT_EQ(hidden_commands, 2u);
  EXPECT_EQ(short_letters, 1u);
}

TEST(CommandTree, RootListsTheTopLevelInDeclarationOrder) {
  const auto& subs = tree().subcommands();
  ASSERT_EQ(subs.size(), 121u);
  EXPECT_EQ(subs.front().name(), "workspace");
  EXPECT_EQ(subs.back().name(), "lenses");
  std::string help = render_help({&tree()}, false);
  std::size_t at = 0;
  for (const auto& c : subs) {
    auto found = help.find("\n  " + std::string(c.name()) + " ", at);
    ASSERT_NE(found, std::string::npos) << c.name();
    at = found;
  }
  EXPECT_NE(help.find("\n  help ", at), std::string::npos);
}

TEST(CommandTree, VerbListIsTheVisibleTopLevelInByteOrder) {
  auto verbs = verb_list();
  EXPECT_TRUE(std::is_sorted(verbs.begin(), verbs.end()));
  EXPECT_NE(std::find(verbs.begin(), verbs.end(), "mem"), verbs.end());
  EXPECT_NE(std::find(verbs.begin(), verbs.end(), "workspace"), verbs.end());
  EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "help"), verbs.end());
  auto ls = std::find(verbs.begin(), verbs.end(), "list-skills");
  auto log = std::find(verbs.begin(), verbs.end(), "log");
  EXPECT_LT(ls, log);
  std::size_t visible = 0;
  for (const auto& c : tree().subcommands()) visible += c.is_hidden() ? 0 : 1;
  EXPECT_EQ(verbs.size(), visible);
}

TEST(CommandTree, EveryTopLevelCommandReadsIntoItsOwnVariant) {
  // The variant order follows the declaration order, and names agree.
  const auto& subs = tree().subcommands();
  std::vector<std::string_view> names;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (names.push_back(CliCommand::alternative<I>::kName), ...);
  }(std::make_index_sequence<CliCommand::size>());
  ASSERT_EQ(names.size(), subs.size());
  for (std::size_t i = 0; i < subs.size(); ++i) EXPECT_EQ(names[i], subs[i].name());
}

}  // namespace
}  // namespace orv::cli
