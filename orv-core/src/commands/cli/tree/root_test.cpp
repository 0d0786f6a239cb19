// The whole command tree: every path answers --help with its about text,
// the declaration rules hold everywhere, the verb list agrees with the root
// help, and the partial trees a run parses against answer as the whole does.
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

// The whole tree is built at the first call and then shared as the reference for the other trees.
// It is handed out as const, so one test cannot change it for the next.
const Command& tree() {
  static const Command root = build_cli_command();
  return root;
}

// Visits a command before its sub-commands, in declaration order. The path holds the names below
// the starting command, so that command itself is visited with an empty path, then for example
// {"board"} and {"board", "create"}. One vector is reused for the whole walk, so a visitor that
// wants to keep or extend a path must copy it.
void walk(const Command& c, std::vector<std::string>& path,
          const std::function<void(const Command&, const std::vector<std::string>&)>& visit) {
  visit(c, path);
  for (const auto& sub : c.subcommands()) {
    path.emplace_back(sub.name());
    walk(sub, path, visit);
    // Takes the name off again, so the next sibling starts from the parent's path.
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
      // A failed ASSERT leaves just this call of the lambda; the walk goes on with the next
      // command.
      ASSERT_EQ(r.kind, ParseResult::Kind::Help) << c.name() << " " << ask << "\n" << r.output;
      // --help shows the long text when the command has one and the short text otherwise, while -h
      // expects the short text in both cases.
      std::string_view head = std::string_view(ask) == "--help" && !c.long_about().empty() ? c.long_about() : c.about();
      EXPECT_FALSE(head.empty()) << "no about text: " << c.name();
      EXPECT_TRUE(r.output.starts_with(head)) << r.output;
    }
    // Groups must also answer the form `help <path>`. The root is left out because its path is
    // empty.
    if (c.has_subcommands() && !path.empty()) {
      std::vector<std::string> words = {"help"};
      words.insert(words.end(), path.begin(), path.end());
      EXPECT_EQ(parse_command_line(tree(), words).kind, ParseResult::Kind::Help);
    }
  });
  // The root and its 121 top-level commands already make 122 visits, so a lower number means that
  // the walk did not reach the whole top level.
  EXPECT_GT(paths, 121u);
}

TEST(CommandTree, DeclarationRulesHoldEverywhere) {
  std::size_t hidden_commands = 0, short_letters = 0;
  walk_all([&](const Command& c, const std::vector<std::string>&) {
    // A command demands a sub-command exactly when it has some. A group that misses the mark, or a
    // plain command that carries it, fails here.
    EXPECT_EQ(c.is_subcommand_required(), c.has_subcommands()) << c.name();
    if (c.is_hidden()) ++hidden_commands;
    std::set<std::string> ids, longs, subs;
    // insert reports false in second when the name is already in the set, which is how duplicates
    // are found. The sets are new for each command, so the same name may be used again under
    // another one.
    for (const auto& sub : c.subcommands()) EXPECT_TRUE(subs.insert(std::string(sub.name())).second) << sub.name();
    for (const auto& a : c.args()) {
      EXPECT_TRUE(ids.insert(std::string(a.id())).second) << c.name() << ": " << a.id();
      if (!a.is_positional()) {
        EXPECT_TRUE(longs.insert(a.long_flag()).second) << c.name() << ": " << a.long_flag();
        // The parser answers --help on every path itself, so no argument may claim that name.
        EXPECT_NE(a.long_flag(), "--help");
      }
      if (a.short_letter()) ++short_letters;
      // A default is stored as text, and a bad one would otherwise be noticed only when a line
      // leaves the option out.
      if (a.has_default()) {
        EXPECT_FALSE(value_type_error(a.type(), a.default_text()).has_value())
            << c.name() << ": default of " << a.id() << " does not convert";
      }
    }
  });
  // Both counts cover the whole tree, nested commands included. They are exact, so a new hidden
  // command or one-letter option has to be entered here on purpose.
  EXPECT_EQ(hidden_commands, 2u);
  EXPECT_EQ(short_letters, 1u);
}

TEST(CommandTree, RootListsTheTopLevelInDeclarationOrder) {
  const auto& subs = tree().subcommands();
  // A new top-level command changes this number, and one added at either end also changes the
  // names below.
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
  // The help row comes after the last declared command. It is not among the sub-commands, so it is
  // not part of the 121.
  EXPECT_NE(help.find("\n  help ", at), std::string::npos);
}

TEST(CommandTree, VerbListIsTheVisibleTopLevelInByteOrder) {
  auto verbs = verb_list();
  EXPECT_TRUE(std::is_sorted(verbs.begin(), verbs.end()));
  EXPECT_NE(std::find(verbs.begin(), verbs.end(), "mem"), verbs.end());
  EXPECT_NE(std::find(verbs.begin(), verbs.end(), "workspace"), verbs.end());
  EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "help"), verbs.end());
  // The two names first differ at their second letter, where "i" comes before "o". The iterators
  // are compared, so this checks their positions in the list.
  auto ls = std::find(verbs.begin(), verbs.end(), "list-skills");
  auto log = std::find(verbs.begin(), verbs.end(), "log");
  EXPECT_LT(ls, log);
  // verb_list reads the heads, while this count is taken from the whole tree, so the two must
  // agree on what is hidden.
  std::size_t visible = 0;
  for (const auto& c : tree().subcommands()) visible += c.is_hidden() ? 0 : 1;
  EXPECT_EQ(verbs.size(), visible);
}

TEST(CommandTree, EveryTopLevelCommandReadsIntoItsOwnVariant) {
  // The variant order follows the declaration order, and names agree.
  const auto& subs = tree().subcommands();
  std::vector<std::string_view> names;
  // The lambda turns the indices 0 to size - 1 into a pack and appends the kName of each
  // alternative. A fold over the comma operator runs from left to right, so the names keep the
  // order of the variant.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (names.push_back(CliCommand::alternative<I>::kName), ...);
  }(std::make_index_sequence<CliCommand::size>());
  // This has to stop the test when it fails, because the loop below indexes names by the positions
  // of subs.
  ASSERT_EQ(names.size(), subs.size());
  for (std::size_t i = 0; i < subs.size(); ++i) EXPECT_EQ(names[i], subs[i].name());
}

// Every path below `root` answers --help and -h with the text the whole
// tree gives for the same words.
void expect_helps_as_the_whole(const Command& root) {
  // The walk follows the paths of the tree that is passed in, so a command missing from that tree
  // is not noticed here; the caller compares the number of sub-commands first.
  std::vector<std::string> at;
  walk(root, at, [&](const Command&, const std::vector<std::string>& path) {
    if (path.empty()) return;  // the root's own help lists every verb: the heads test
    for (const char* ask : {"--help", "-h"}) {
      std::vector<std::string> words = path;
      words.push_back(ask);
      EXPECT_EQ(parse_command_line(root, words).output, parse_command_line(tree(), words).output)
          << ::testing::PrintToString(words);
    }
  });
}

TEST(CommandTree, EachVerbBuiltAloneIsTheWholeTreesVerb) {
  // A verb declared under a name its builder does not give it would be
  // missing here, and the run that names it would fail to parse.
  for (const auto& verb : tree().subcommands()) {
    SCOPED_TRACE(std::string(verb.name()));
    const Command one = build_cli_command_for(verb.name());
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(one.subcommands().size(), 1u);
    const Command& alone = one.subcommands().front();
    EXPECT_EQ(alone.name(), verb.name());
    EXPECT_EQ(alone.about(), verb.about());
    EXPECT_EQ(alone.long_about(), verb.long_about());
    EXPECT_EQ(alone.is_hidden(), verb.is_hidden());
    EXPECT_EQ(alone.args().size(), verb.args().size());
    // Only the direct sub-commands are counted. Deeper levels are covered by the comparison of the
    // help texts that follows.
    EXPECT_EQ(alone.subcommands().size(), verb.subcommands().size());
    expect_helps_as_the_whole(one);
  }
  // "help" is answered by the parser and is not a declared command, so asking for it alone gives
  // an empty root, just like an unknown name. cli_command_for relies on this to fall back to the
  // heads.
  EXPECT_FALSE(build_cli_command_for("help").has_subcommands());
  EXPECT_FALSE(build_cli_command_for("no-such-verb").has_subcommands());
}

TEST(CommandTree, TheHeadsListEveryVerbAsTheWholeTreeDoes) {
  const Command heads = build_cli_heads();
  const auto& whole = tree().subcommands();
  // Guards the index in the loop below. Arguments and sub-commands are not compared, because heads
  // are made without running the functions that add them.
  ASSERT_EQ(heads.subcommands().size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const Command& head = heads.subcommands()[i];
    EXPECT_EQ(head.name(), whole[i].name());
    EXPECT_EQ(head.about(), whole[i].about()) << head.name();
    EXPECT_EQ(head.long_about(), whole[i].long_about()) << head.name();
    EXPECT_EQ(head.is_hidden(), whole[i].is_hidden()) << head.name();
  }
  // Both forms of the root help must match to the byte, which shows that the heads hold all that
  // this help reads.
  EXPECT_EQ(render_help({&heads}, false), render_help({&tree()}, false));
  EXPECT_EQ(render_help({&heads}, true), render_help({&tree()}, true));
}

TEST(CommandTree, ARunParsesAgainstItsPartialTreeAsAgainstTheWholeTree) {
  // The rows cover each way of choosing a tree: no word, options, `help` with and without a name,
  // unknown words and real commands. "verzion" matters because its suggestions come from the names
  // of all verbs, which a tree with a single verb could not offer.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"version"},
      {"--help"},
      {"-h"},
      {"--help=x"},
      {"--mem"},
      {"--"},
      {""},
      {"help"},
      {"help", "mem"},
      {"help", "board", "create"},
      {"help", "mem", "nosuch"},
      {"help", "nosuch"},
      {"help", "help"},
      {"help", "-x"},
      {"nosuch"},
      {"verzion"},
      {"mem"},
      {"mem", "nosuch"},
      {"board", "create", "--help"},
      {"migrate", "extra"},
      {"migrate"},
      {"connect", "srv", "npx", "--api-key", "sk-secret", "--headers=Authorization:Bearer x"},
      {"config-startup", "srv", "--set", "token=abc"},
      {"mem", "search", "--top-k", "many", "query"},
  };
  for (const auto& words : lines) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const ParseResult part = parse_command_line(cli_command_for(words), words);
    const ParseResult whole = parse_command_line(tree(), words);
    EXPECT_EQ(part.kind, whole.kind);
    EXPECT_EQ(part.output, whole.output);
    // The rows with an API key and an authorization header make this matter: what is marked as
    // secret must not depend on which tree was used.
    EXPECT_EQ(part.secret_spans, whole.secret_spans);
    // A difference in kind has already been reported above; the matches are compared only when
    // both sides have some.
    if (part.kind == ParseResult::Kind::Matched && whole.kind == ParseResult::Kind::Matched) {
      EXPECT_EQ(part.matches.path(), whole.matches.path());
      auto a = parse_cli_matches(part.matches);
      auto b = parse_cli_matches(whole.matches);
      // The partial tree may not turn a line that converts into one that fails, or the reverse.
      // After that, both must have chosen the same alternative.
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a && b) {
        EXPECT_EQ(a->command.index(), b->command.index());
      }
    }
  }
  // Built once per process: the same words give the same tree.
  const std::vector<std::string> words = {"version"};
  // Compares addresses, not contents: the second call has to return the stored tree instead of
  // building another.
  EXPECT_EQ(&cli_command_for(words), &cli_command_for(words));
}

}  // namespace
}  // namespace orv::cli
