// Parsing the routing-feedback, routing-reset, workflow, skill, continuity,
// hosts, agents, rules, schedule and hook commands into their typed values.
#include <gtest/gtest.h>

#include "cli/commands/routing.h"
#include "support/cli_tree.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Checks how the ten verbs from routing-feedback to hook parse, working on the assembled command
// tree. The helpers command and subcommand turn a list of words into a typed value whose fields
// are compared, expect_refused looks for an error text, and help_of returns rendered help to
// search. Several cases pin what the parser deliberately lets through, such as free text for a
// schedule, so that a stricter parser would fail here. Each test builds its own input and none
// depends on another having run.
TEST(RoutingTree, DeclaredRightAfterWorkerInOrder) {
  std::vector<std::string> names;
  for (const auto& c : tree().subcommands()) names.emplace_back(c.name());
  auto at = std::find(names.begin(), names.end(), "worker");
  // Stops the test if worker is absent, because the iterator arithmetic below needs a real
  // position and not the end of the list.
  ASSERT_NE(at, names.end());
  // Eleven entries are needed, worker itself plus the ten verbs after it. With fewer, the range
  // copied next would run past the end of the vector.
  ASSERT_GE(names.end() - at, 11);
  // The range starts one past worker and excludes its upper bound, so it holds the ten entries at
  // offsets 1 to 10. Comparing the whole list catches a missing, extra or swapped verb among them.
  std::vector<std::string> mine(at + 1, at + 11);
  EXPECT_EQ(mine, (Words{"routing-feedback", "routing-reset", "workflow", "skill", "continuity",
                         "hosts", "agents", "rules", "schedule", "hook"}));

  // The search uses each about text as one unbroken string, so a line wrap inserted by the help
  // output would fail it as surely as changed wording.
  std::string root = help_of({"help"});
  for (const char* about : {"Store routing feedback (query→tool mapping) for intent learning",
                            "Reset routing feedback — remove learned embeddings",
                            "Deterministic workflow executor for AGENT_ACTIONS in skills",
                            "Skill lifecycle (Phase 1 of PLAN-SKILLS-V2 §7) — list, show, "
                            "validate. Replaces the Python stand-ins under scripts/",
                            "Scheduled tasks (autonomous scheduler)",
                            "Manage lifecycle hooks (PreToolUse, PostToolUse, etc.)"})
    EXPECT_NE(root.find(about), std::string::npos) << about;
}

TEST(RoutingTree, RoutingFeedbackBindsByPosition) {
  // The query is a single word to the parser although it contains spaces, since the words are
  // already split when they arrive. Swapped positionals in the declaration would show up as
  // swapped fields here.
  auto fb = command<cmd::RoutingFeedback>(
      {"routing-feedback", "open the pr", "github", "create_pull_request"});
  EXPECT_EQ(fb.query, "open the pr");
  EXPECT_EQ(fb.server, "github");
  EXPECT_EQ(fb.tool, "create_pull_request");
  // The expected text runs from the heading straight to <TOOL> and its line end, which shows that
  // the two arguments already supplied are not listed as missing.
  expect_refused({"routing-feedback", "q", "s"},
                 "required arguments were not provided:\n  <TOOL>\n");
  expect_refused({"routing-feedback", "q"},
                 "required arguments were not provided:\n  <SERVER>\n  <TOOL>\n");
  // Three positionals take q, s and t; the fourth value has no place left and is named in the
  // error.
  expect_refused({"routing-feedback", "q", "s", "t", "u"}, "unexpected argument 'u' found");

  // "all" is an ordinary value to the parser.
  EXPECT_EQ(command<cmd::RoutingReset>({"routing-reset", "all"}).query, "all");
  expect_refused({"routing-reset"}, "required arguments were not provided:\n  <QUERY>");
}

TEST(RoutingTree, WorkflowRunKeepsOptionAndVariablesAsTyped) {
  command<cmd::Workflow>({"workflow", "show"});
  // In `--var=b=2` just the first equals sign separates the option from its value, so the entry is
  // "b=2". Both spellings add to the same list in the order given.
  auto run = subcommand<cmd::Workflow, cmd::workflow_cmd::Run>(
      {"workflow", "run", "2", "--var", "a=1", "--var=b=2"});
  EXPECT_EQ(run.option, "2");
  EXPECT_EQ(run.var, (Words{"a=1", "b=2"}));
  EXPECT_FALSE(run.topic.has_value());
  EXPECT_FALSE(run.clean);

  // Leading zeros survive because the option number is kept as text. Without any --var the list is
  // empty; there is no optional wrapper to test as there is for topic.
  run = subcommand<cmd::Workflow, cmd::workflow_cmd::Run>({"workflow", "run", "007"});
  EXPECT_EQ(run.option, "007");
  EXPECT_TRUE(run.var.empty());

  // Neither a number check on the option nor a key=value check, and no comma split.
  run =
      subcommand<cmd::Workflow, cmd::workflow_cmd::Run>({"workflow", "run", "first", "--topic", "rust",
                                                  "--clean", "--var", "nokey", "--var", "x=1,y=2"});
  EXPECT_EQ(run.option, "first");
  EXPECT_EQ(run.topic, "rust");
  EXPECT_TRUE(run.clean);
  EXPECT_EQ(run.var, (Words{"nokey", "x=1,y=2"}));

  expect_refused({"workflow", "run"}, "required arguments were not provided:\n  <OPTION>");
  // Unlike var, topic is a single value. A second one is an error, not a silent override of the
  // first.
  expect_refused({"workflow", "run", "1", "--topic", "a", "--topic", "b"},
                 "cannot be used multiple times");
}

TEST(RoutingTree, ContinuitySubcommands) {
  // The index tells which alternative the parsed command holds, counted from zero: init is 0 and
  // list-principals is 1. Reordering the alternatives breaks these numbers.
  EXPECT_EQ(command<cmd::Continuity>({"continuity", "init"}).command.index(), 0u);
  EXPECT_EQ(command<cmd::Continuity>({"continuity", "list-principals"}).command.index(), 1u);

  // Source and target may be the same id as far as parsing goes, so code that acts on a reassign
  // has to expect equal values.
  auto same = subcommand<cmd::Continuity, cmd::continuity_cmd::Reassign>(
      {"continuity", "reassign", "--from", "p1", "--to", "p1"});
  EXPECT_EQ(same.from, "p1");
  EXPECT_EQ(same.to, "p1");
  expect_refused({"continuity", "reassign", "--from", "p1"},
                 "required arguments were not provided:\n  --to <TO>");
  expect_refused({"continuity", "reassign", "--to", "p2"},
                 "required arguments were not provided:\n  --from <FROM>");
  // With both ids missing, the error lists them together in declaration order, so one failed
  // attempt tells the user everything that is required.
  expect_refused({"continuity", "reassign"},
                 "required arguments were not provided:\n  --from <FROM>\n  --to <TO>");

  // No option at all is still a valid command, and both fields stay unset. An empty string here
  // instead would look like a request to blank the value.
  auto neither =
      subcommand<cmd::Continuity, cmd::continuity_cmd::UpdateSelf>({"continuity", "update-self"});
  EXPECT_FALSE(neither.name.has_value());
  EXPECT_FALSE(neither.email.has_value());
  auto email = subcommand<cmd::Continuity, cmd::continuity_cmd::UpdateSelf>(
      {"continuity", "update-self", "--email", "me@example.com"});
  EXPECT_FALSE(email.name.has_value());
  EXPECT_EQ(email.email, "me@example.com");

  // Sub-command names are whole words.
  expect_refused({"continuity", "list"}, "unrecognized subcommand 'list'");
  expect_refused({"continuity", "update"}, "unrecognized subcommand 'update'");

  std::string help = help_of({"continuity", "update-self", "--help"});
  EXPECT_NE(help.find("Update the self-principal's display_name and/or email. Idempotent. Either "
                      "flag (or both) may be omitted; omitted fields are left as-is. "),
            std::string::npos)
      << help;
  // The quotes are escaped in the declaration but must appear as plain quotes in the help.
  EXPECT_NE(help.find("\"You\""), std::string::npos) << help;
}

TEST(RoutingTree, HostsAndRulesRender) {
  auto bare = command<cmd::Hosts>({"hosts"});
  EXPECT_FALSE(bare.json || bare.continuity);
  EXPECT_FALSE(bare.host.has_value());
  // The options come in a different order from their declaration, and the boolean flags sit on
  // both sides of the one that takes a value, so nothing may depend on position.
  auto all = command<cmd::Hosts>({"hosts", "--continuity", "--host", "claude-code", "--json"});
  EXPECT_TRUE(all.json && all.continuity);
  EXPECT_EQ(all.host, "claude-code");

  auto render = subcommand<cmd::Rules, cmd::rules_cmd::Render>({"rules", "render"});
  EXPECT_FALSE(render.host.has_value());
  EXPECT_FALSE(render.check || render.stdout);
  // No declared conflict between verifying and printing.
  render = subcommand<cmd::Rules, cmd::rules_cmd::Render>(
      {"rules", "render", "--check", "--stdout", "--host=cursor"});
  EXPECT_TRUE(render.check && render.stdout);
  EXPECT_EQ(render.host, "cursor");
  // A flag takes no value, so even a plausible "1" attached to it is refused.
  expect_refused({"rules", "render", "--check=1"}, "no more were expected");
}

TEST(RoutingTree, ScheduleAddTakesThreeTextsUnchecked) {
  // The cron text arrives as one word because it is one element of the list. It fills the second
  // positional, and the quotes inside the payload are kept as ordinary characters.
  auto add = subcommand<cmd::Schedule, cmd::schedule_cmd::Add>(
      {"schedule", "add", "hourly", "0 * * * *", "qo 'cpu memory'"});
  EXPECT_EQ(add.name, "hourly");
  EXPECT_EQ(add.schedule, "0 * * * *");
  EXPECT_EQ(add.payload, "qo 'cpu memory'");
  EXPECT_FALSE(add.one_shot);

  // The field one_shot is spelled --one-shot on the command line. Placed before the positionals it
  // does not use up one of them: "once" is still the name. The schedule text fits none of the
  // documented forms and is accepted, which shows that the parser does not interpret it.
  add = subcommand<cmd::Schedule, cmd::schedule_cmd::Add>(
      {"schedule", "add", "--one-shot", "once", "whenever you like", "p"});
  EXPECT_TRUE(add.one_shot);
  EXPECT_EQ(add.schedule, "whenever you like");

  expect_refused({"schedule", "add", "n", "every 1h"},
                 "required arguments were not provided:\n  <PAYLOAD>\n");
  // Missing positionals are reported in binding order, all three at once.
  expect_refused({"schedule", "add"},
                 "required arguments were not provided:\n  <NAME>\n  <SCHEDULE>\n  <PAYLOAD>\n");
}

TEST(RoutingTree, ScheduleRemoveTakesASigned64BitId) {
  // The extra parentheses are required: the preprocessor would otherwise split the macro arguments
  // at the comma between the template arguments.
  EXPECT_EQ((subcommand<cmd::Schedule, cmd::schedule_cmd::Remove>({"schedule", "remove", "42"}).id), 42);
  // A leading plus sign is accepted and dropped, so "+7" becomes 7.
  EXPECT_EQ((subcommand<cmd::Schedule, cmd::schedule_cmd::Remove>({"schedule", "remove", "+7"}).id), 7);
  // The `--` ends option parsing, which lets a word starting with a hyphen reach the positional.
  EXPECT_EQ((subcommand<cmd::Schedule, cmd::schedule_cmd::Remove>({"schedule", "remove", "--", "-5"}).id),
            -5);
  EXPECT_EQ((subcommand<cmd::Schedule, cmd::schedule_cmd::Remove>({"schedule", "remove", "0"}).id), 0);
  EXPECT_EQ(
      (subcommand<cmd::Schedule, cmd::schedule_cmd::Remove>({"schedule", "remove", "9223372036854775807"})
           .id),
      INT64_MAX);
  // The lowest value has a magnitude one greater than the highest. Reading the digits as a
  // positive number and negating afterwards would overflow on exactly this input.
  EXPECT_EQ((subcommand<cmd::Schedule, cmd::schedule_cmd::Remove>(
                 {"schedule", "remove", "--", "-9223372036854775808"})
                 .id),
            INT64_MIN);

  expect_refused({"schedule", "remove", "nightly"}, "invalid value 'nightly' for '<ID>'");
  expect_refused({"schedule", "remove", "4.5"}, "invalid value '4.5' for '<ID>'");
  // One above the maximum must be an error; wrapping round or clamping would yield the id of some
  // other task.
  expect_refused({"schedule", "remove", "9223372036854775808"},
                 "invalid value '9223372036854775808' for '<ID>'");
  // A hyphen word is an option unless it follows "--".
  expect_refused({"schedule", "remove", "-5"}, "unexpected argument '-5' found");
  expect_refused({"schedule", "remove"}, "required arguments were not provided:\n  <ID>");
}

TEST(RoutingTree, FieldlessScheduleSubcommands) {
  // Indexes 1 and 2 are left out because add and remove need arguments and cannot be parsed from
  // their name alone.
  const std::vector<std::pair<const char*, std::size_t>> cases = {
      {"list", 0}, {"approve-autonomous", 3}, {"audit", 4}};
  for (auto [name, index] : cases) {
    EXPECT_EQ(command<cmd::Schedule>({"schedule", name}).command.index(), index) << name;
    expect_refused({"schedule", name, "extra"}, "unexpected argument 'extra' found");
  }
  std::string help = help_of({"schedule", "add", "--help"});
  EXPECT_NE(help.find("Schedule: cron (e.g. \"0 * * * *\"), \"every 1h\", \"at 09:00\", \"in 4h\""),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("Payload: query string for brain (e.g. \"qo 'cpu memory'\")"),
            std::string::npos);
}

TEST(RoutingTree, GroupsCalledBareShowHelpOnErrorStream) {
  // The list holds the verbs that require a subcommand. A bare group is its own result kind,
  // BareHelp, apart from an ordinary refusal, yet it still exits with 2 so that scripts notice
  // that nothing ran.
  for (auto group : {"workflow", "skill", "continuity", "agents", "rules", "schedule", "hook"}) {
    ParseResult r = parse({group});
    EXPECT_EQ(r.kind, ParseResult::Kind::BareHelp) << group;
    EXPECT_EQ(r.exit_code(), 2) << group;
    EXPECT_NE(r.output.find(std::string("Usage: orv-core ") + group + " <COMMAND>"),
              std::string::npos)
        << r.output;
  }
  // The flag is declared on `rules render`; the group does not look ahead or borrow options from
  // its subcommands.
  expect_refused({"rules", "--check"}, "unexpected argument '--check' found");
}

}  // namespace
}  // namespace orv::cli
