// Parsing of `recipe` lines through the whole tree down to RecipeCommand.
#include <gtest/gtest.h>

#include "cli/commands/recipe.h"
#include "support/cli_tree.h"

#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// One template argument, so that calls fit inside the test macros.
template <class Sub>
Sub recipe_sub(const Words& words) {
  // The preprocessor splits macro arguments at commas outside parentheses, so subcommand<Recipe,
  // Sub>(words) written directly inside EXPECT_EQ would count as two arguments.
  return subcommand<Recipe, Sub>(words);
}

TEST(RecipeTree, BareGroupListsItsVerbsInOrder) {
  ParseResult bare = parse({"recipe"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
  // Each search starts at the previous hit, so a verb listed above its predecessor is not found
  // and the test fails on order as well as on absence.
  std::size_t at = 0;
  for (std::string name : {"compile", "show", "check", "note"}) {
    // The line break, the indent and the trailing space tie the match to a row of the list, so the
    // same word inside an about text does not count.
    auto found = bare.output.find("\n  " + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << bare.output;
    at = found;
  }
  // A group reads its next word as the name of a sub-command, hence "unrecognized subcommand"
  // here, where a verb such as show reports a surplus word as an unexpected argument.
  expect_refused({"recipe", "run", "x"}, "unrecognized subcommand 'run'");
}

// Parses with no flag, with all three and with just one. The last case catches a flag that also
// sets a neighbour.
TEST(RecipeTree, CompileFlagsAreIndependent) {
  // A lone hyphen is an ordinary value for the path, although longer words that start with a
  // hyphen are read as options (see RefusedLines).
  auto stdin_only = recipe_sub<recipe_cmd::Compile>({"recipe", "compile", "-"});
  EXPECT_EQ(stdin_only.path, "-");
  EXPECT_FALSE(stdin_only.plan);
  EXPECT_FALSE(stdin_only.resolve_memory);
  EXPECT_FALSE(stdin_only.with_notes);

  // The options stand on both sides of the path, so the result must not depend on where they are
  // written.
  auto all = recipe_sub<recipe_cmd::Compile>(
      {"recipe", "compile", "--with-notes", "r.recipe", "--plan", "--resolve-memory"});
  EXPECT_EQ(all.path, "r.recipe");
  EXPECT_TRUE(all.plan);
  EXPECT_TRUE(all.resolve_memory);
  EXPECT_TRUE(all.with_notes);

  auto one = recipe_sub<recipe_cmd::Compile>({"recipe", "compile", "r.recipe", "--resolve-memory"});
  EXPECT_FALSE(one.plan);
  EXPECT_TRUE(one.resolve_memory);
  EXPECT_FALSE(one.with_notes);

  EXPECT_EQ(recipe_sub<recipe_cmd::Show>({"recipe", "show", "actions.json"}).path, "actions.json");
}

TEST(RecipeTree, CheckAndNoteTakeTheirNamedOptions) {
  // The lone hyphen also works as the value of an option, given as a separate word.
  auto chk = recipe_sub<recipe_cmd::Check>({"recipe", "check", "cites a source", "--artifact", "-"});
  EXPECT_EQ(chk.rule, "cites a source");
  EXPECT_EQ(chk.artifact, "-");
  // Without --source the field holds no value. The check is for absence, not for some particular
  // text.
  EXPECT_FALSE(chk.source);
  EXPECT_FALSE(chk.judge);
  // The value is joined to --source by the equals sign, so the next free word, "rule", is still
  // there for the positional.
  auto src = recipe_sub<recipe_cmd::Check>(
      {"recipe", "check", "--source=notes.md", "rule", "--artifact", "draft.md"});
  EXPECT_EQ(src.source, "notes.md");  // accepted without --judge
  EXPECT_EQ(src.artifact, "draft.md");
  EXPECT_FALSE(src.judge);
  EXPECT_TRUE(recipe_sub<recipe_cmd::Check>({"recipe", "check", "r", "--artifact", "a", "--judge"}).judge);

  // "triage" is used up as the value of --skill, so the quoted text is the first free word and
  // becomes the positional.
  auto note = recipe_sub<recipe_cmd::Note>({"recipe", "note", "--skill", "triage", "two of three", "--counts", "2/3"});
  EXPECT_EQ(note.skill, "triage");
  EXPECT_EQ(note.text, "two of three");
  EXPECT_EQ(note.counts, "2/3");
  auto plain = recipe_sub<recipe_cmd::Note>({"recipe", "note", "-", "--skill=triage"});
  EXPECT_EQ(plain.text, "-");
  // counts stays without a value when the option is left out, because it has no default.
  EXPECT_FALSE(plain.counts);
}

TEST(RecipeTree, RefusedLines) {
  struct Case {
    Words words;
    const char* needle;
  };
  // The rows cover missing arguments, surplus words, an option without its value and options that
  // the command does not declare. In the row with --plan before compile, the option is read by the
  // recipe group, which does not know it; only compile declares it.
  const Case cases[] = {
      {{"recipe", "compile"}, "not provided:\n  <PATH>"},
      {{"recipe", "show"}, "not provided:\n  <PATH>"},
      {{"recipe", "show", "a.json", "b.json"}, "unexpected argument 'b.json' found"},
      {{"recipe", "check", "rule"}, "not provided:\n  --artifact <ARTIFACT>"},
      {{"recipe", "check", "--artifact", "-"}, "not provided:\n  <RULE>"},
      {{"recipe", "note", "done"}, "not provided:\n  --skill <SKILL>"},
      {{"recipe", "note", "--skill", "triage"}, "not provided:\n  <TEXT>"},
      {{"recipe", "note", "--skill", "triage", "done", "--counts"}, "a value is required for '--counts <COUNTS>'"},
      {{"recipe", "--plan", "compile", "r.recipe"}, "unexpected argument '--plan' found"},
      {{"recipe", "compile", "r.recipe", "--out", "a.json"}, "unexpected argument '--out' found"},
      // A value that starts with a hyphen is taken for an option.
      {{"recipe", "compile", "-r.recipe"}, "unexpected argument '-r.recipe' found"},
  };
  // Each needle is just a part of the message. Those with a line break tie the missing argument to
  // the heading directly above it.
  for (const auto& c : cases) expect_refused(c.words, c.needle);
  // After "--" the words are taken as positionals even when they start with a hyphen, so the path
  // refused in the last row is accepted here.
  EXPECT_EQ(recipe_sub<recipe_cmd::Compile>({"recipe", "compile", "--", "-r.recipe"}).path, "-r.recipe");
  // Joined by the equals sign, a value may start with a hyphen, because it is not a word of its
  // own that could be taken for an option.
  EXPECT_EQ(recipe_sub<recipe_cmd::Check>({"recipe", "check", "r", "--artifact=-x"}).artifact, "-x");
}

TEST(RecipeTree, LongTextsShowOnlyWithFullHelp) {
  std::string compile_short = help_of({"recipe", "compile", "-h"});
  // The line break at the end of the needle proves that the short text stops there and that
  // nothing of the longer text follows on the same line.
  EXPECT_NE(compile_short.find("Fill `{@…}` memory references from stored personal facts (§3.2 M1)\n"),
            std::string::npos)
      << compile_short;
  EXPECT_NE(compile_short.find("Emit `{\"actions\":…,\"notes\":[…]}` instead of bare actions.json\n"),
            std::string::npos)
      << compile_short;
  // This phrase belongs to the long text of the option, so -h must leave it out; the --help check
  // below finds it.
  EXPECT_EQ(compile_short.find("Off by default"), std::string::npos);

  std::string compile_long = help_of({"recipe", "compile", "--help"});
  EXPECT_NE(compile_long.find("Off by default: compiling is otherwise deterministic"), std::string::npos)
      << compile_long;
  EXPECT_NE(compile_long.find("so `> actions.json` still produces an actions.json."), std::string::npos);

  const std::pair<const char*, const char*> verbs[] = {
      {"check", "Run one check against an artifact (PLAN-GRAPH-SKILLS P2 §7)"},
      {"note", "Remember what a finished run concluded (§3.2 M3)"},
  };
  for (auto [verb, about] : verbs) {
    std::string short_help = help_of({"recipe", verb, "-h"});
    // The short help gives the first sentence without its full stop, then a line break. The long
    // help keeps the full stop and goes on after a blank line: "… (§3.2 M3)" against "… (§3.2
    // M3).".
    EXPECT_TRUE(short_help.starts_with(std::string(about) + "\n")) << short_help;
    std::string long_help = help_of({"recipe", verb, "--help"});
    EXPECT_TRUE(long_help.starts_with(std::string(about) + ".\n\n")) << long_help;
  }
  EXPECT_NE(help_of({"recipe", "note", "--help"}).find("deleted 23,090 chunks"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
