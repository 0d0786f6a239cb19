// Parsing the credentials, list, list-skills, context, mem, bootstrap, daemon
// and worker commands into their typed values.
#include <gtest/gtest.h>

#include "cli/commands/server_memory.h"
#include "support/cli_tree.h"

#include <algorithm>
#include <string>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Checks how the verbs from credentials to worker parse, including their defaults, refusals, help
// texts and the masking of secrets in logged words. Most cases go through helpers that return a
// typed value, a refusal text or rendered help; the masking cases also use the raw ParseResult,
// because masked_words needs it to tell which words are secret. Input that the parser is meant to
// pass on unjudged, such as malformed JSON or contradictory modes, is pinned as accepted. Every
// test stands alone.
TEST(ServerMemoryTree, DeclaredRightAfterIntegrationsInOrder) {
  std::vector<std::string> names;
  for (const auto& c : tree().subcommands()) names.emplace_back(c.name());
  auto at = std::find(names.begin(), names.end(), "integrations");
  // Guards the iterator arithmetic below, which has no meaning if integrations is not in the tree.
  ASSERT_NE(at, names.end());
  // Offset 1 skips integrations itself and offset 9 is excluded, which leaves the eight entries to
  // compare.
  std::vector<std::string> mine(at + 1, at + 9);
  EXPECT_EQ(mine, (std::vector<std::string>{"credentials", "list", "list-skills", "context", "mem",
                                            "bootstrap", "daemon", "worker"}));

  std::string root = help_of({"--help"});
  for (const char* about :
       {"Manage server credentials (API keys, tokens, etc.)", "List all connected servers",
        "List all available orv skills",
        "Return context for Claude Code hooks (workspace bootstrap + prompt-targeted memories)",
        "Memory system (flush, setup)", "Memory daemon (file watcher, re-index on change)",
        "Long-lived CLI worker (socket server; use to avoid per-request spawns)"})
    EXPECT_NE(root.find(about), std::string::npos) << about;
}

TEST(ServerMemoryTree, CredentialsTakesServerThenItsSubcommand) {
  // The server name comes before the subcommand, so "github" must be taken as a positional and
  // "add" still recognised after it.
  ParseResult r = parse({"credentials", "github", "add", "ghp_secret123"});
  ASSERT_EQ(r.kind, ParseResult::Kind::Matched) << r.output;
  // The path is made of command names alone; the server value between them does not appear in it.
  EXPECT_EQ(r.matches.path(), "credentials add");
  auto c = command<cmd::Credentials>({"credentials", "github", "add", "ghp_secret123"});
  EXPECT_EQ(c.server, "github");
  auto* add = get_if<cmd::credentials_cmd::Add>(&c.command);
  // A null pointer means that the command holds another alternative, so the test has to stop
  // before the pointer is used.
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->value, "ghp_secret123");

  // The credential value may not reach a log in clear.
  auto shown = masked_words(Words({"credentials", "github", "add", "ghp_secret123"}), r);
  for (const auto& w : shown) EXPECT_EQ(w.find("ghp_secret123"), std::string::npos) << w;
  // The server name stays readable at its original position, which shows that masking replaces the
  // secret and not the whole line.
  EXPECT_EQ(shown[1], "github");

  // Once the server is given the call is no longer bare, so the missing subcommand is an error
  // message and not the BareHelp result.
  expect_refused({"credentials", "github"}, "'orv-core credentials' requires a subcommand");
}

TEST(ServerMemoryTree, GroupsCalledBareShowHelpOnErrorStream) {
  for (auto group : {"credentials", "mem", "daemon", "worker"}) {
    ParseResult r = parse({group});
    EXPECT_EQ(r.kind, ParseResult::Kind::BareHelp) << group;
    EXPECT_EQ(r.exit_code(), 2) << group;
    // The text stops after the group name because what follows differs: credentials shows its
    // <SERVER> argument there, which the check after the loop looks for.
    EXPECT_NE(r.output.find(std::string("Usage: orv-core ") + group), std::string::npos)
        << r.output;
  }
  EXPECT_NE(parse({"credentials"}).output.find("<SERVER>"), std::string::npos);
}

TEST(ServerMemoryTree, LeafCommandsDefaultsAndGivenValues) {
  command<cmd::List>({"list"});

  // Flags default to false, whereas an omitted filter is unset, so it can be told apart from an
  // empty keyword.
  auto bare = command<cmd::ListSkills>({"list-skills"});
  EXPECT_FALSE(bare.detailed);
  EXPECT_FALSE(bare.filter.has_value());
  auto given = command<cmd::ListSkills>({"list-skills", "--filter=git", "--detailed"});
  EXPECT_TRUE(given.detailed);
  EXPECT_EQ(given.filter, "git");

  auto none = command<cmd::Context>({"context"});
  EXPECT_FALSE(none.base_only || none.memories_only || none.stdin || none.json);
  EXPECT_FALSE(none.prompt.has_value());
  // Contradictory modes are the handler's to judge; the parser lets them through.
  auto all = command<cmd::Context>({"context", "--base-only", "--memories-only", "--prompt",
                                "deploy steps", "--stdin", "--json"});
  EXPECT_TRUE(all.base_only && all.memories_only && all.stdin && all.json);
  EXPECT_EQ(all.prompt, "deploy steps");
  // An equals sign with nothing after it counts as a given, empty value. The comparison would fail
  // if the parser treated it as an absent prompt.
  EXPECT_EQ(command<cmd::Context>({"context", "--prompt="}).prompt, "");

  // The parser supplies no default workspace; the field stays unset and the choice is left to the
  // code that receives it.
  EXPECT_FALSE(command<cmd::Bootstrap>({"bootstrap"}).workspace.has_value());
  EXPECT_EQ(command<cmd::Bootstrap>({"bootstrap", "--workspace", "/tmp/ws"}).workspace, "/tmp/ws");
}

TEST(ServerMemoryTree, DaemonSubcommands) {
  auto start = subcommand<cmd::Daemon, cmd::daemon_cmd::Start>({"daemon", "start"});
  EXPECT_FALSE(start.workspace.has_value());
  EXPECT_FALSE(start.background);
  // The space in "ws dir" is part of one word and must not split the value. The background flag
  // just before --workspace must not take that word as its own either.
  start = subcommand<cmd::Daemon, cmd::daemon_cmd::Start>(
      {"daemon", "start", "--background", "--workspace", "ws dir"});
  EXPECT_EQ(start.workspace, "ws dir");
  EXPECT_TRUE(start.background);
  start = subcommand<cmd::Daemon, cmd::daemon_cmd::Start>({"daemon", "start", "--workspace=ws"});
  EXPECT_EQ(start.workspace, "ws");
  EXPECT_FALSE(start.background);

  // All five subcommands can be parsed from their name alone, since the options of start may be
  // left out. The numbers are the zero-based alternatives of the parsed command.
  const std::vector<std::pair<const char*, std::size_t>> rest = {
      {"start", 0}, {"stop", 1}, {"ensure", 2}, {"install", 3}, {"uninstall", 4}};
  for (auto [name, index] : rest)
    EXPECT_EQ(command<cmd::Daemon>({"daemon", name}).command.index(), index) << name;
}

TEST(ServerMemoryTree, WorkerSubcommands) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro
  // call.
  EXPECT_TRUE(
      (subcommand<cmd::Worker, cmd::worker_cmd::Start>({"worker", "start", "--background"}).background));
  EXPECT_FALSE((subcommand<cmd::Worker, cmd::worker_cmd::Start>({"worker", "start"}).background));
  const std::vector<std::pair<const char*, std::size_t>> rest = {
      {"start", 0}, {"ensure", 1}, {"stop", 2}};
  for (auto [name, index] : rest)
    EXPECT_EQ(command<cmd::Worker>({"worker", name}).command.index(), index) << name;
  // The worker has no workspace of its own.
  expect_refused({"worker", "start", "--workspace", "ws"},
                 "unexpected argument '--workspace' found");
}

TEST(ServerMemoryTree, WorkerSendTakesTheRequestVerbatim) {
  // The raw string keeps the JSON quotes as they are, so the comparison shows that the request
  // passes through with nothing unescaped or reformatted.
  const char* request = R"({"cmd":"call","args":{"api_key":"sk-live-42"}})";
  EXPECT_EQ((subcommand<cmd::Worker, cmd::worker_cmd::Send>({"worker", "send", "--json", request}).json),
            request);
  // Broken JSON is accepted here, so the code that receives the request has to handle text that
  // does not parse.
  EXPECT_EQ(
      (subcommand<cmd::Worker, cmd::worker_cmd::Send>({"worker", "send", "--json", "{not json"}).json),
      "{not json");
  // An empty attached value satisfies the required option; required means that it was given, not
  // that it has content.
  EXPECT_EQ((subcommand<cmd::Worker, cmd::worker_cmd::Send>({"worker", "send", "--json="}).json), "");
  // With the attached form a value may begin with a hyphen, as there is no separate word that
  // could be taken for an option.
  EXPECT_EQ((subcommand<cmd::Worker, cmd::worker_cmd::Send>({"worker", "send", "--json=-1"}).json), "-1");

  expect_refused({"worker", "send"},
                 "the following required arguments were not provided:\n  --json <JSON>");
  // The option is present but ends the line, which gives a different message from leaving it out
  // altogether.
  expect_refused({"worker", "send", "--json"},
                 "a value is required for '--json <JSON>' but none was supplied");
  expect_refused({"worker", "send", "--json", "{}", "--json", "{}"},
                 "the argument '--json <JSON>' cannot be used multiple times");
  // The request is accepted through --json alone; a stray JSON word is refused and not used as a
  // second request.
  expect_refused({"worker", "send", "--json", "{}", "{}"}, "unexpected argument '{}' found");
}

TEST(ServerMemoryTree, WorkerSendRequestIsMaskedInLogs) {
  // The same request is given once as a separate word and once attached with an equals sign. In
  // the second form the option name and the secret share one word, so masking has to cut inside
  // it.
  for (auto words : {Words({"worker", "send", "--json", "{\"token\":\"sk-live-42\"}"}),
                     Words({"worker", "send", "--json={\"token\":\"sk-live-42\"}"})}) {
    ParseResult r = parse_command_line(tree(), words);
    ASSERT_EQ(r.kind, ParseResult::Kind::Matched) << r.output;
    auto shown = masked_words(words, r);
    // Masking keeps one output word per input word, four in the first form and three in the
    // second. This check also makes the index used below valid.
    ASSERT_EQ(shown.size(), words.size());
    for (const auto& w : shown) EXPECT_EQ(w.find("sk-live-42"), std::string::npos) << w;
    // Word 2 begins with the six characters of --json in both forms, so a log still shows which
    // option was used.
    EXPECT_EQ(shown[2].substr(0, 6), "--json");
  }
}

TEST(ServerMemoryTree, FlagsRefuseAnAttachedValue) {
  // Every flag of these commands is tried with an attached value, among them "yes", "true" and
  // "on". Accepting `--background=on` would raise the question of what `=off` means, so any value
  // is refused.
  const std::vector<Words> lines = {{"list-skills", "--detailed=yes"},
                                    {"context", "--base-only=1"},
                                    {"context", "--memories-only=true"},
                                    {"context", "--stdin=x"},
                                    {"context", "--json=1"},
                                    {"daemon", "start", "--background=1"},
                                    {"worker", "start", "--background=on"}};
  for (auto line : lines) expect_refused(line, "no more were expected");
}

TEST(ServerMemoryTree, FieldlessCommandsRefuseExtraWords) {
  const std::vector<Words> lines = {{"list", "extra"},
                                    {"daemon", "stop", "extra"},
                                    {"daemon", "ensure", "extra"},
                                    {"daemon", "install", "extra"},
                                    {"daemon", "uninstall", "extra"},
                                    {"worker", "ensure", "extra"},
                                    {"worker", "stop", "extra"}};
  for (auto line : lines) expect_refused(line, "unexpected argument 'extra' found");
  // Options do not leak between verbs: --json exists on context and on worker send, but not on
  // list.
  expect_refused({"list", "--json"}, "unexpected argument '--json' found");
  expect_refused({"daemon", "restart"}, "unrecognized subcommand 'restart'");
}

TEST(ServerMemoryTree, HelpShowsOptionsWithoutHelpTextAlone) {
  // The line break directly after <WORKSPACE> shows that an option without help text stands alone
  // on its line, with no trailing padding or empty description.
  EXPECT_NE(help_of({"bootstrap", "--help"}).find("\n      --workspace <WORKSPACE>\n"),
            std::string::npos);
  std::string start = help_of({"daemon", "start", "--help"});
  EXPECT_NE(start.find("\n      --workspace <WORKSPACE>\n"), std::string::npos) << start;
  EXPECT_NE(start.find("Fork into background and exit parent (used by hooks)"), std::string::npos);
  EXPECT_NE(help_of({"worker", "start", "--help"}).find("\n      --background\n"),
            std::string::npos);
  std::string send = help_of({"worker", "send", "-h"});
  // A required option is written out in the usage line, and the short -h form is enough to show
  // it.
  EXPECT_NE(send.find("Usage: orv-core worker send --json <JSON>\n"), std::string::npos) << send;
  EXPECT_NE(send.find("\n      --json <JSON>\n"), std::string::npos) << send;

  std::string context = help_of({"context", "--help"});
  EXPECT_NE(context.find("Output JSON {\"additional_context\": \"...\"} for Cursor sessionStart "
                         "(use with --base-only)"),
            std::string::npos)
      << context;

  // Help for a group can also be asked for as `help daemon`. It has to list the about text of each
  // of the five subcommands on an unbroken line, or the search fails.
  std::string daemon = help_of({"help", "daemon"});
  for (const char* about :
       {"Start memory daemon (watch MEMORY.md, memory/ for changes)",
        "Stop the daemon (SIGTERM via .orv/daemon.pid, so its handlers reap children)",
        "Ensure daemon is running (start if not, no-op if already running). Safe to call "
        "repeatedly",
        "Install daemon for 24/7 (launchd on macOS, systemd user on Linux)",
        "Remove installed daemon (launchd plist or systemd unit)"})
    EXPECT_NE(daemon.find(about), std::string::npos) << about;
}

}  // namespace
}  // namespace orv::cli
