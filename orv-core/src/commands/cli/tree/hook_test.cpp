// Parsing of `hook` lines through the whole tree down to HookCommand.
#include <gtest/gtest.h>

#include "cli/commands/hook.h"
#include "support/cli_tree.h"

#include <cstdint>
#include <limits>
#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// One template argument, so that calls fit inside the test macros.
template <class Sub>
Sub hook_sub(const Words& words) {
  return subcommand<Hook, Sub>(words);
}

// Leaving out the verb is a usage error even though help is printed, hence BareHelp with exit code
// 2, where an explicit `--help` gives 0.
TEST(HookTree, BareGroupListsItsVerbsInOrder) {
  ParseResult bare = parse({"hook"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
  std::size_t at = 0;
  for (std::string name : {"list", "add", "remove", "enable", "disable", "test"}) {
    // The newline and two spaces tie the match to the start of a help row, and the trailing space
    // stops a verb from matching a longer name. Searching from the previous hit makes the loop
    // check order as well as presence.
    auto found = bare.output.find("\n  " + name + " ", at);
    // A miss has to stop the test: npos carried into `at` would make the later verbs fail too.
    ASSERT_NE(found, std::string::npos) << name << "\n" << bare.output;
    at = found;
  }
  expect_refused({"hook", "delete", "1"}, "unrecognized subcommand 'delete'");
}

TEST(HookTree, ListFiltersOnlyWhenAsked) {
  EXPECT_FALSE(hook_sub<hook_cmd::List>({"hook", "list"}).event);
  // The lower-case p differs from the spelling in the help text, and it comes back unchanged: the
  // parser neither checks nor normalises event names.
  EXPECT_EQ(hook_sub<hook_cmd::List>({"hook", "list", "--event", "preToolUse"}).event, "preToolUse");
}

TEST(HookTree, AddDefaultsPriorityAndLeavesMatchersAbsent) {
  // The `--` sits inside one quoted word, so it does not end the options, and the inner quotes are
  // ordinary characters.
  auto add = hook_sub<hook_cmd::Add>({"hook", "add", "lint", "PostToolUse", "cargo clippy -- -D \"warnings\""});
  EXPECT_EQ(add.name, "lint");
  EXPECT_EQ(add.event, "PostToolUse");
  EXPECT_EQ(add.command, "cargo clippy -- -D \"warnings\"");  // one word, kept as typed
  EXPECT_FALSE(add.matcher_type);
  EXPECT_FALSE(add.matcher_value);
  EXPECT_FALSE(add.config);
  EXPECT_EQ(add.priority, 0);

  // A negative priority has to be attached with `=`. Written as a separate word, `-5` looks like
  // an option, and RefusedLines expects a missing-value error for it.
  auto full = hook_sub<hook_cmd::Add>(
      {"hook", "add", "guard", "OnSomething", "true", "--matcher-type", "file_path", "--matcher-value", "*.rs",
       "--config", R"({"timeout":5,"blocking":true})", "--priority=-5"});
  EXPECT_EQ(full.event, "OnSomething");  // the engine judges event names
  EXPECT_EQ(full.matcher_type, "file_path");
  EXPECT_EQ(full.matcher_value, "*.rs");
  EXPECT_EQ(full.config, R"({"timeout":5,"blocking":true})");
  EXPECT_EQ(full.priority, -5);

  // Both ends of the 32-bit range fit; 2147483648, one past the top, is among the refused lines.
  EXPECT_EQ(hook_sub<hook_cmd::Add>({"hook", "add", "a", "b", "c", "--priority", "2147483647"}).priority,
            std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(hook_sub<hook_cmd::Add>({"hook", "add", "a", "b", "c", "--priority=-2147483648"}).priority,
            std::numeric_limits<std::int32_t>::min());
}

// The parser checks the range only, so 0 and negative ids pass; whether such a hook exists is not
// decided here.
TEST(HookTree, IdsAreSigned64BitNumbers) {
  EXPECT_EQ(hook_sub<hook_cmd::Remove>({"hook", "remove", "0"}).id, 0);
  EXPECT_EQ(hook_sub<hook_cmd::Enable>({"hook", "enable", "9223372036854775807"}).id,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(hook_sub<hook_cmd::Disable>({"hook", "disable", "42"}).id, 42);
  // After the end of options a negative id is a value.
  EXPECT_EQ(hook_sub<hook_cmd::Remove>({"hook", "remove", "--", "-7"}).id, -7);

  auto bare = hook_sub<hook_cmd::Test>({"hook", "test", "3"});
  EXPECT_EQ(bare.id, 3);
  EXPECT_FALSE(bare.context);
  // Held byte for byte, JSON or not.
  EXPECT_EQ(hook_sub<hook_cmd::Test>({"hook", "test", "3", "--context", "{not json"}).context, "{not json");
}

TEST(HookTree, RefusedLines) {
  struct Case {
    Words words;
    // A fragment of the expected message, so a row pins the part that matters, not the whole text.
    const char* needle;
  };
  // Rows with several missing arguments pin their order too: `hook add lint` fills <NAME> and must
  // list <EVENT> before <COMMAND>.
  const Case cases[] = {
      // Every missing argument is named.
      {{"hook", "add", "lint"}, "not provided:\n  <EVENT>\n  <COMMAND>\n"},
      {{"hook", "add"}, "not provided:\n  <NAME>\n  <EVENT>\n  <COMMAND>\n"},
      {{"hook", "add", "lint", "PreToolUse", "cargo", "clippy"}, "unexpected argument 'clippy' found"},
      {{"hook", "add", "a", "b", "c", "--priority", "-5"}, "a value is required for '--priority <PRIORITY>'"},
      {{"hook", "add", "a", "b", "c", "--priority=2147483648"}, "invalid value '2147483648' for '--priority <PRIORITY>'"},
      {{"hook", "add", "a", "b", "c", "--priority", "high"}, "invalid value 'high' for '--priority <PRIORITY>'"},
      {{"hook", "add", "a", "b", "c", "--matcher", "x"}, "unexpected argument '--matcher' found"},
      {{"hook", "add", "a", "b", "c", "--config", "{}", "--config", "{}"}, "cannot be used multiple times"},
      {{"hook", "list", "--event"}, "a value is required for '--event <EVENT>'"},
      {{"hook", "remove"}, "not provided:\n  <ID>"},
      {{"hook", "enable"}, "not provided:\n  <ID>"},
      {{"hook", "disable"}, "not provided:\n  <ID>"},
      {{"hook", "test", "--context", "{}"}, "not provided:\n  <ID>"},
      {{"hook", "remove", "first"}, "invalid value 'first' for '<ID>'"},
      {{"hook", "remove", "9223372036854775808"}, "invalid value '9223372036854775808' for '<ID>'"},
      {{"hook", "remove", "-7"}, "unexpected argument '-7' found"},
      {{"hook", "enable", "1", "2"}, "unexpected argument '2' found"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

TEST(HookTree, AddHelpShowsTheConfigExampleAndPriorityDefault) {
  std::string help = help_of({"hook", "add", "--help"});
  EXPECT_NE(help.find("JSON config: {\"timeout\":5,\"blocking\":true}"), std::string::npos) << help;
  // `[default: 0]` is not in the help string; the parser appends it from default_value("0").
  EXPECT_NE(help.find("Execution priority (lower = first) [default: 0]"), std::string::npos) << help;
  // The id matcher_type becomes `--matcher-type` with a dash and <MATCHER_TYPE> in capitals.
  EXPECT_NE(help.find("--matcher-type <MATCHER_TYPE>"), std::string::npos) << help;
}

}  // namespace
}  // namespace orv::cli
