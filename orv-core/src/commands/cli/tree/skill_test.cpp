// Parsing the `skill` group and its nested `skill console` group through the
// whole command tree.
#include <gtest/gtest.h>

#include "cli/commands/skill.h"
#include "support/cli_tree.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Sub appears only as the return type, so each call has to name it. The words are taken by value
// because the helper changes its own copy.
template <class Sub>
Sub skill(Words words) {
  // Tests write the line from the verb on; the group's name is put in front here, so {"list"} is
  // parsed as `skill list`.
  words.insert(words.begin(), "skill");
  return subcommand<Skill, Sub>(words);
}

// The one line of `help` that starts with `left` (after the indent), or "".
std::string help_line(const std::string& help, const std::string& left) {
  // The line break and two spaces tie the match to the start of an indented line, so the same text
  // in the middle of a description is not found. Options sit deeper, and callers add four more
  // spaces themselves.
  std::size_t at = help.find("\n  " + left);
  if (at == std::string::npos) return "";
  // Starts one past the line break that was matched, otherwise that same break would be found as
  // the end.
  std::size_t end = help.find('\n', at + 1);
  // Drops the leading break and keeps the indent: in "\n  --x\n" the match is at 0 and the end at
  // 6, so 5 characters from 1 give "  --x". When the last line has no break, end is npos and
  // substr stops at the end of the text.
  return help.substr(at + 1, end - at - 1);
}

// The expected order for the whole group. Position is meaning here: entry i is compared with the
// tree, with help, and through the sample lines with alternative i of SkillCommand.
const Words kVerbs = {"list",         "show",         "validate",        "sync",
                      "install",      "uninstall",    "cache-actions",   "audit",
                      "import",       "fork",         "update",          "diff",
                      "console",      "propose",      "mine",            "turn-off",
                      "turn-on",      "offer-log",    "verify",          "promote",
                      "deprecate",    "quality-gate", "search-semantic", "optimize-routing",
                      "auto-promote", "drafts",       "curriculum"};

TEST(SkillTree, SubcommandsInHelpOrderMatchTheVariants) {
  // Reads the built tree directly, with no parsing, so a wrong order shows up here independently
  // of how help is printed.
  const Command* group = tree().find_subcommand("skill");
  ASSERT_NE(group, nullptr);
  Words names;
  for (const auto& s : group->subcommands()) {
    names.emplace_back(s.name());
    // A hidden verb would be missing from help, and a long about text would make the two help
    // forms differ; the group uses neither.
    EXPECT_FALSE(s.is_hidden()) << s.name();
    EXPECT_TRUE(s.long_about().empty()) << s.name();
  }
  EXPECT_EQ(names, kVerbs);
  // Compares the number of command types with the number of verbs, which catches a type added to
  // the variant without a verb, or the reverse.
  ASSERT_EQ(SkillCommand::size, kVerbs.size());

  // Bare `skill` is help on the error stream, listing the verbs in this order.
  ParseResult bare = parse({"skill"});
  ASSERT_EQ(bare.kind, Kind::BareHelp);
  // Holds the place of the previous verb; each one must be found further on, which proves the
  // order and not just the presence.
  std::size_t last = 0;
  for (const auto& verb : kVerbs) {
    // The indent in front and the space behind match the verb as a whole entry, so "promote" is
    // not found inside "auto-promote" or in a description.
    std::size_t at = bare.output.find("\n  " + verb + " ");
    ASSERT_NE(at, std::string::npos) << verb;
    EXPECT_GT(at, last) << verb;
    last = at;
  }
}

// A minimal accepted line per verb: each lands on its own variant, so verbs
// sharing a prefix (turn-on/turn-off, promote/auto-promote, install/uninstall)
// never meet.
TEST(SkillTree, EveryVerbYieldsItsOwnVariant) {
  // Line i belongs to kVerbs[i]. Only what each verb requires is given, and console needs its
  // inner verb because the group alone yields help and no command.
  const std::vector<Words> lines = {
      {"list"},          {"show", "x"},    {"validate"},     {"sync"},          {"install", "d"},
      {"uninstall", "x"}, {"cache-actions"}, {"audit"},      {"import", "f.md"}, {"fork", "x"},
      {"update", "x"},   {"diff", "x"},    {"console", "list"}, {"propose"},     {"mine"},
      {"turn-off", "x"}, {"turn-on", "x"}, {"offer-log", "x", "offered"}, {"verify", "x"}, {"promote", "x"},
      {"deprecate", "x"}, {"quality-gate"}, {"search-semantic", "q"}, {"optimize-routing"}, {"auto-promote"},
      {"drafts"},        {"curriculum"}};
  ASSERT_EQ(lines.size(), kVerbs.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Words words = lines[i];
    words.insert(words.begin(), "skill");
    EXPECT_EQ(command<Skill>(words).command.index(), i) << joined(words);
  }
}

TEST(SkillTree, RegistryVerbsLeaveUnsetFieldsOffOrAbsent) {
  // The flags are plain false, while the options are tested for holding a value at all, so an
  // option set to an empty text would count as given.
  auto list = skill<skill_cmd::List>({"list"});
  EXPECT_FALSE(list.detailed);
  EXPECT_FALSE(list.catalog);
  EXPECT_FALSE(list.filter);
  EXPECT_FALSE(list.tag);

  // The tree does not tie --tag to --catalog.
  auto tagged = skill<skill_cmd::List>({"list", "--tag", "git", "--filter=dep", "--detailed"});
  // The three arguments are given in a different order from their declaration and in both value
  // forms, "--tag git" and "--filter=dep".
  EXPECT_EQ(tagged.tag, "git");
  EXPECT_EQ(tagged.filter, "dep");
  EXPECT_TRUE(tagged.detailed);
  EXPECT_FALSE(tagged.catalog);
  EXPECT_TRUE(skill<skill_cmd::List>({"list", "--catalog"}).catalog);

  // Name and --all are independent: the bare form is accepted with neither, and the next line with
  // both, so the tree leaves the choice to the handler.
  auto validate = skill<skill_cmd::Validate>({"validate"});
  EXPECT_FALSE(validate.name);
  EXPECT_FALSE(validate.all);
  auto both = skill<skill_cmd::Validate>({"validate", "skills/x/SKILL.md", "--all"});
  EXPECT_EQ(both.name, "skills/x/SKILL.md");
  EXPECT_TRUE(both.all);

  // Opposite defaults: sync writes unless told not to, cache-actions previews unless told to write.
  EXPECT_FALSE(skill<skill_cmd::Sync>({"sync"}).dry_run);
  EXPECT_TRUE(skill<skill_cmd::Sync>({"sync", "--dry-run"}).dry_run);
  EXPECT_FALSE(skill<skill_cmd::CacheActions>({"cache-actions"}).apply);
  EXPECT_TRUE(skill<skill_cmd::CacheActions>({"cache-actions", "--apply"}).apply);

  // Sources stay exactly as typed.
  EXPECT_EQ(skill<skill_cmd::Install>({"install", "../my skills/./deploy/"}).source, "../my skills/./deploy/");
  // The query part and the slashes survive unchanged; the tree does not tell URLs from paths.
  EXPECT_EQ(skill<skill_cmd::Import>({"import", "https://example.com/raw/SKILL.md?x=1"}).source,
            "https://example.com/raw/SKILL.md?x=1");
  EXPECT_EQ(skill<skill_cmd::Show>({"show", ""}).name, "");  // empty text is still a value
  // The bare "--" ends option parsing, so a name that begins with dashes can still be passed.
  EXPECT_EQ(skill<skill_cmd::Diff>({"diff", "--", "--odd"}).name, "--odd");
}

TEST(SkillTree, ProposeNumbersAndFlags) {
  // Each row spells out all five resulting fields, so it also proves that the options not typed
  // keep their defaults and are not disturbed by the ones that were.
  struct Case {
    Words words;
    bool dry_run;
    std::int64_t min_steps;
    std::size_t min_recurrence;
    bool from_drafts;
    std::optional<std::int64_t> for_trajectory;
  };
  // The rows reach the edges of both number types: the largest and smallest 64-bit signed values,
  // and 18446744073709551615, which equals SIZE_MAX where size_t has 64 bits. A leading plus is
  // accepted, and a trajectory of 0 is told apart from none.
  const std::vector<Case> cases = {
      {{"propose"}, false, 4, 2, false, std::nullopt},
      {{"propose", "--for-trajectory", "17", "--from-drafts", "--dry-run"}, true, 4, 2, true, 17},
      {{"propose", "--min-steps=-3"}, false, -3, 2, false, std::nullopt},
      {{"propose", "--min-steps", "+9223372036854775807", "--min-recurrence", "+7"},
       false, INT64_MAX, 7, false, std::nullopt},
      {{"propose", "--min-recurrence", "18446744073709551615", "--for-trajectory=-9223372036854775808"},
       false, 4, SIZE_MAX, false, INT64_MIN},
      {{"propose", "--min-recurrence", "0", "--for-trajectory", "0"}, false, 4, 0, false, 0},
  };
  for (const auto& c : cases) {
    auto p = skill<skill_cmd::Propose>(c.words);
    EXPECT_EQ(p.dry_run, c.dry_run) << joined(c.words);
    EXPECT_EQ(p.min_steps, c.min_steps) << joined(c.words);
    EXPECT_EQ(p.min_recurrence, c.min_recurrence) << joined(c.words);
    EXPECT_EQ(p.from_drafts, c.from_drafts) << joined(c.words);
    // Compares optionals, so nullopt equals only an absent value and the last row's 0 must be
    // present.
    EXPECT_EQ(p.for_trajectory, c.for_trajectory) << joined(c.words);
  }
}

TEST(SkillTree, SearchSemanticTopKDefaultsToFive) {
  auto plain = skill<skill_cmd::SearchSemantic>({"search-semantic", "send the weekly report"});
  EXPECT_EQ(plain.query, "send the weekly report");
  EXPECT_EQ(plain.top_k, 5u);
  // Zero is passed on as typed and not replaced by the default of 5.
  EXPECT_EQ(skill<skill_cmd::SearchSemantic>({"search-semantic", "q", "--top-k", "0"}).top_k, 0u);
  // The option may come before the query; the equals form binds 12 to it, leaving "q" as the
  // positional.
  EXPECT_EQ(skill<skill_cmd::SearchSemantic>({"search-semantic", "--top-k=12", "q"}).top_k, 12u);
}

// Defaulted texts are present, never absent; an empty default is a value.
TEST(SkillTree, DefaultedTextsAlwaysHoldAValue) {
  auto off = skill<skill_cmd::TurnOff>({"turn-off", "foo"});
  EXPECT_EQ(off.name, "foo");
  EXPECT_EQ(off.actor, "user:cli");
  EXPECT_EQ(off.reason, "");
  // Spaces at both ends of the reason are kept, so trimming is not done by the parser. A typed
  // actor replaces the default.
  auto off_given = skill<skill_cmd::TurnOff>({"turn-off", "foo", "--reason", "  too noisy ", "--actor=user:text"});
  EXPECT_EQ(off_given.reason, "  too noisy ");
  EXPECT_EQ(off_given.actor, "user:text");

  auto on = skill<skill_cmd::TurnOn>({"turn-on", "foo"});
  EXPECT_EQ(on.actor, "user:cli");

  auto offer = skill<skill_cmd::OfferLog>({"offer-log", "foo", "offered"});
  EXPECT_EQ(offer.name, "foo");
  EXPECT_EQ(offer.event, "offered");
  EXPECT_EQ(offer.detail, "");
  // The tree leaves the event word to the handler.
  auto odd = skill<skill_cmd::OfferLog>({"offer-log", "foo", "shrugged", "--detail", "in chat"});
  EXPECT_EQ(odd.event, "shrugged");
  EXPECT_EQ(odd.detail, "in chat");

  auto promote = skill<skill_cmd::Promote>({"promote", "daily-rundown"});
  EXPECT_EQ(promote.actor, "user:cli");
  // Trigger is the one option of promote without a default, so it is absent here while the actor
  // is filled in.
  EXPECT_FALSE(promote.trigger);
  auto chosen = skill<skill_cmd::Promote>(
      {"promote", "daily-rundown", "--actor", "user:text", "--trigger", "call it daily rundown"});
  EXPECT_EQ(chosen.actor, "user:text");
  EXPECT_EQ(chosen.trigger, "call it daily rundown");
}

// The flag names carry the default: quality-gate acts only with --apply, whereas optimize-routing
// and auto-promote hold back only with --dry-run. A false value therefore means opposite things in
// the two groups.
TEST(SkillTree, LifecycleFlagsAreOffUnlessGiven) {
  EXPECT_FALSE(skill<skill_cmd::QualityGate>({"quality-gate"}).apply);
  EXPECT_TRUE(skill<skill_cmd::QualityGate>({"quality-gate", "--apply"}).apply);
  EXPECT_FALSE(skill<skill_cmd::OptimizeRouting>({"optimize-routing"}).dry_run);
  EXPECT_TRUE(skill<skill_cmd::OptimizeRouting>({"optimize-routing", "--dry-run"}).dry_run);
  EXPECT_FALSE(skill<skill_cmd::AutoPromote>({"auto-promote"}).dry_run);
  EXPECT_TRUE(skill<skill_cmd::AutoPromote>({"auto-promote", "--dry-run"}).dry_run);

  auto plain = skill<skill_cmd::Curriculum>({"curriculum"});
  EXPECT_FALSE(plain.enqueue);
  EXPECT_FALSE(plain.dry_run);
  // The tree does not treat the two flags as conflicting; both reach the handler as true.
  auto both = skill<skill_cmd::Curriculum>({"curriculum", "--enqueue", "--dry-run"});
  EXPECT_TRUE(both.enqueue);
  EXPECT_TRUE(both.dry_run);
}

TEST(SkillTree, ConsoleIsANestedGroup) {
  struct Case {
    Words words;
    bool json;
    bool all;
  };
  for (const auto& c : std::vector<Case>{{{"console", "list"}, false, false},
                                         {{"console", "list", "--all"}, false, true},
                                         {{"console", "list", "--json", "--all"}, true, true}}) {
    // Two steps are needed: the helper unwraps the skill group and gives the console command,
    // whose own variant then holds the inner verb.
    auto console = skill<skill_cmd::Console>(c.words);
    // get_if gives a null pointer when another type is active, so the ASSERT must come before the
    // pointer is read.
    const auto* list = get_if<skill_console_cmd::List>(&console.command);
    ASSERT_NE(list, nullptr) << joined(c.words);
    EXPECT_EQ(list->json, c.json) << joined(c.words);
    EXPECT_EQ(list->all, c.all) << joined(c.words);
  }
  // `skill list` is the registry listing, not the console's.
  EXPECT_TRUE(holds_alternative<skill_cmd::List>(command<Skill>({"skill", "list"}).command));
  // --json belongs to the console's list; the registry list has no such flag even though the words
  // look alike.
  expect_refused({"skill", "list", "--json"}, "unexpected argument '--json' found");

  ParseResult bare = parse({"skill", "console"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  // The nested group behaves like an outer one: help is printed, but the exit code is 2 because a
  // verb was needed.
  EXPECT_EQ(bare.exit_code(), 2);
  EXPECT_NE(bare.output.find("Usage: orv-core skill console <COMMAND>"), std::string::npos) << bare.output;
  EXPECT_NE(bare.output.find("List skill-console skills from gateway.db"), std::string::npos);

  // `show` is a verb of skill, but lookup inside console covers only the console's own verbs.
  expect_refused({"skill", "console", "show"}, "unrecognized subcommand 'show'");
  expect_refused({"skill", "console", "--json"}, "unexpected argument '--json' found");
  // The word `help` works inside the nested group as well, and the usage line must show the full
  // path down to the inner list.
  std::string help = help_of({"skill", "console", "help", "list"});
  EXPECT_NE(help.find("Usage: orv-core skill console list [OPTIONS]"), std::string::npos) << help;
  EXPECT_NE(help.find("Include disabled (is_active=0) skills. Default: active only"), std::string::npos);
}

// Collects lines that must fail in the parser itself: wrong verbs, missing or surplus words,
// unknown flags and bad numbers.
TEST(SkillTree, RefusedBeforeAnyHandler) {
  // Each pair holds a full command line and the text its error must contain. Verbs are
  // case-sensitive, so "List" is unknown. In the turn-off and promote rows the last word is the
  // option's value, which leaves the name missing. The long numbers are exactly one past the
  // limits accepted in the propose test, for example 9223372036854775808 against INT64_MAX.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"skill", "nosuch"}, "unrecognized subcommand 'nosuch'"},
      {{"skill", "List"}, "unrecognized subcommand 'List'"},
      {{"skill", "show"}, "<NAME>"},
      {{"skill", "uninstall"}, "<NAME>"},
      {{"skill", "fork"}, "<NAME>"},
      {{"skill", "update"}, "<NAME>"},
      {{"skill", "diff"}, "<NAME>"},
      {{"skill", "install"}, "<SOURCE>"},
      {{"skill", "import"}, "<SOURCE>"},
      {{"skill", "turn-off", "--reason", "r"}, "<NAME>"},
      {{"skill", "turn-on"}, "<NAME>"},
      {{"skill", "offer-log", "foo"}, "<EVENT>"},
      {{"skill", "verify"}, "<NAME>"},
      {{"skill", "promote", "--actor", "a"}, "<NAME>"},
      {{"skill", "deprecate"}, "<NAME>"},
      {{"skill", "search-semantic", "--top-k", "3"}, "<QUERY>"},
      {{"skill", "show", "a", "b"}, "unexpected argument 'b' found"},
      {{"skill", "offer-log", "foo", "offered", "more"}, "unexpected argument 'more' found"},
      {{"skill", "audit", "extra"}, "unexpected argument 'extra' found"},
      {{"skill", "drafts", "--json"}, "unexpected argument '--json' found"},
      {{"skill", "mine", "--json"}, "unexpected argument '--json' found"},
      {{"skill", "sync", "--apply"}, "unexpected argument '--apply' found"},
      {{"skill", "list", "--filter"}, "a value is required for '--filter <FILTER>'"},
      {{"skill", "list", "--tag"}, "a value is required for '--tag <TAG>'"},
      {{"skill", "propose", "--min-recurrence=-1"}, "invalid value '-1' for '--min-recurrence <MIN_RECURRENCE>'"},
      {{"skill", "propose", "--min-recurrence", "18446744073709551616"}, "invalid value '18446744073709551616'"},
      {{"skill", "propose", "--min-steps", "9223372036854775808"}, "invalid value '9223372036854775808'"},
      {{"skill", "propose", "--min-steps=-9223372036854775809"}, "invalid value '-9223372036854775809'"},
      {{"skill", "propose", "--for-trajectory", "seventeen"}, "invalid value 'seventeen'"},
      {{"skill", "search-semantic", "q", "--top-k=-1"}, "invalid value '-1' for '--top-k <TOP_K>'"},
      {{"skill", "search-semantic", "q", "--top-k", "1.5"}, "invalid value '1.5'"},
      {{"skill", "search-semantic", "q", "--top-k", "five"}, "invalid value 'five'"},
      {{"skill", "search-semantic", "q", "--top-k"}, "a value is required for '--top-k <TOP_K>'"},
  };
  for (const auto& [words, needle] : cases) expect_refused(words, needle);
}

TEST(SkillTree, HelpShowsDefaultsAndTextsAsDeclared) {
  std::string update = help_of({"skill", "update", "--help"});
  std::string diff = help_of({"skill", "diff", "--help"});
  // The two spaces before the text are the gap between columns, so the check also rules out
  // anything printed between the placeholder and the description.
  EXPECT_TRUE(help_line(update, "<NAME>").ends_with("  Forked skill name (under skills/forks/<name>/)")) << update;
  // Both verbs take their text from kForkName and must print the same line, including its spacing.
  EXPECT_EQ(help_line(update, "<NAME>"), help_line(diff, "<NAME>"));

  std::string gate = help_of({"skill", "quality-gate", "--help"});
  // The argument has four spaces and help_line adds two, which gives the six-space indent of an
  // option without a short letter. Equality proves that nothing follows the flag, as it has no
  // help text.
  EXPECT_EQ(help_line(gate, "    --apply"), "      --apply");

  std::string search = help_of({"skill", "search-semantic", "-h"});
  std::string top_k = help_line(search, "    --top-k <TOP_K>");
  // With no description declared, the default is all that stands in the text column.
  EXPECT_TRUE(top_k.ends_with("  [default: 5]")) << search;
  EXPECT_NE(help_line(search, "<QUERY>").find("Free-text query"), std::string::npos);

  std::string propose = help_of({"skill", "propose", "--help"});
  // When there is a description, the default follows it on the same line after one space.
  EXPECT_TRUE(help_line(propose, "    --min-steps <MIN_STEPS>").ends_with("(or had_workaround) [default: 4]"));
  EXPECT_TRUE(help_line(propose, "    --min-recurrence <MIN_RECURRENCE>").ends_with("[default: 2]"));
  // An option without a default must not show an empty bracket, unlike --reason below, whose
  // default is the empty text.
  EXPECT_EQ(help_line(propose, "    --for-trajectory <FOR_TRAJECTORY>").find("[default"), std::string::npos);

  std::string off = help_of({"skill", "turn-off", "--help"});
  EXPECT_TRUE(help_line(off, "    --actor <ACTOR>").ends_with("  [default: user:cli]")) << off;
  // The empty default is printed as "[default: ]", the visible counterpart of the reason always
  // holding a value.
  EXPECT_TRUE(help_line(off, "    --reason <REASON>").ends_with("  [default: ]")) << off;

  std::string list = help_of({"skill", "list", "--help"});
  // Exact equality, as for --apply: neither of these two arguments of list has a description.
  EXPECT_EQ(help_line(list, "    --detailed"), "      --detailed");
  EXPECT_EQ(help_line(list, "    --filter <FILTER>"), "      --filter <FILTER>");

  std::string promote = help_of({"skill", "promote", "--help"});
  // Quotes and backticks from the declared texts must come out as they were written, without
  // escaping.
  EXPECT_NE(promote.find("A phrase the person chose for it (\"call it daily rundown\")"), std::string::npos);
  EXPECT_NE(promote.find("(`user:text` = the person's YES to an offer) [default: user:cli]"), std::string::npos);

  std::string group = help_of({"skill", "--help"});
  // The line break after the closing quote shows that the about text of mine is printed to its
  // end, inner quotes included, and nothing is added.
  EXPECT_NE(group.find("for \"what skills have you made me?\"\n"), std::string::npos);
  EXPECT_NE(group.find("Usage: orv-core skill <COMMAND>"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
