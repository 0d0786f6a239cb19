// The `lenses` tree through the whole command line: each verb's typed value,
// absent optionals, the nested `permissions` group, the refusals the
// declarations imply, and the help texts the verbs show.
#include <gtest/gtest.h>

#include "cli/commands/lenses.h"
#include "support/cli_tree.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Keeps an absent value apart from an empty one: no value gives -, an empty string gives '' and
// v1.2.0 gives 'v1.2.0'. The quotes also make leading and trailing spaces visible when a
// comparison fails.
std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }

// One line per value, so that a table can say what each command line yields.
struct Describe {
  std::string operator()(const lenses_cmd::List& c) const { return fmt::format("list json={}", c.json); }
  std::string operator()(const lenses_cmd::Inspect& c) const {
    return fmt::format("inspect id='{}' json={}", c.id, c.json);
  }
  std::string operator()(const lenses_cmd::Install& c) const {
    return fmt::format("install git_url='{}' version={} json={}", c.git_url, opt(c.version), c.json);
  }
  std::string operator()(const lenses_cmd::Uninstall& c) const {
    return fmt::format("uninstall id='{}' json={}", c.id, c.json);
  }
  std::string operator()(const lenses_cmd::Enable& c) const {
    return fmt::format("enable id='{}' json={}", c.id, c.json);
  }
  std::string operator()(const lenses_cmd::Disable& c) const {
    return fmt::format("disable id='{}' json={}", c.id, c.json);
  }
  // Handles the group by describing the verb inside it with this same visitor. `permissions list
  // --all` becomes "permissions " followed by "list all=true json=false".
  std::string operator()(const lenses_cmd::Permissions& c) const {
    // Tested before visit, so a group without a verb gets a text of its own instead of reaching
    // the visitor. No row of the table expects that text, so it would show up as a mismatch.
    if (c.command.empty()) return "permissions <none>";
    return "permissions " + c.command.visit(*this);
  }
  std::string operator()(const lenses_permissions_cmd::List& c) const {
    return fmt::format("list all={} json={}", c.all, c.json);
  }
  std::string operator()(const lenses_permissions_cmd::Revoke& c) const {
    return fmt::format("revoke target='{}' domain={} json={}", c.target, opt(c.domain), c.json);
  }
  std::string operator()(const lenses_cmd::Scaffold& c) const {
    return fmt::format("scaffold id='{}' url='{}' json={}", c.id, c.url, c.json);
  }
  // Here the URL is optional and goes through opt, unlike scaffold's, which is a required
  // positional and is printed as it stands.
  std::string operator()(const lenses_cmd::HealthCheck& c) const {
    return fmt::format("health-check id='{}' url={} json={}", c.id, opt(c.url), c.json);
  }
  std::string operator()(const lenses_cmd::Search& c) const {
    return fmt::format("search query={} json={}", opt(c.query), c.json);
  }
};

// Turns a command line into its one-line text: command parses the words into a Lenses value, and
// Describe is then applied to the verb that value holds. The table test compares nothing but this
// text, so a field missing from Describe would go unchecked.
std::string described(const Words& words) {
  Lenses lenses = command<Lenses>(words);
  if (lenses.command.empty()) return "<none>";
  return lenses.command.visit(Describe{});
}

// Each row gives a command line and the full text expected from described. Since flags and
// optionals that were not typed are printed too, a row also checks that they stayed false or
// absent: `lenses permissions revoke github.pr:approve` must end in domain=- json=false.
TEST(LensesTree, CommandLinesYieldTheirValues) {
  struct Case {
    Words words;
    std::string value;
  };
  const Case cases[] = {
      {{"lenses", "list"}, "list json=false"},
      {{"lenses", "list", "--json"}, "list json=true"},
      // The flag's place does not matter.
      {{"lenses", "inspect", "github.pr", "--json"}, "inspect id='github.pr' json=true"},
      {{"lenses", "inspect", "--json", "github.pr"}, "inspect id='github.pr' json=true"},
      {{"lenses", "install", "https://git.example.com/lens.git"},
       "install git_url='https://git.example.com/lens.git' version=- json=false"},
      // --version is the verb's own option, never a program version.
      {{"lenses", "install", "git@git.example.com:a/b.git", "--version", "v1.2.0"},
       "install git_url='git@git.example.com:a/b.git' version='v1.2.0' json=false"},
      {{"lenses", "install", "--version=main", "x", "--json"}, "install git_url='x' version='main' json=true"},
      {{"lenses", "uninstall", "recipe.allrecipes"}, "uninstall id='recipe.allrecipes' json=false"},
      {{"lenses", "enable", "a.b", "--json"}, "enable id='a.b' json=true"},
      {{"lenses", "disable", "a.b"}, "disable id='a.b' json=false"},
      {{"lenses", "permissions", "list"}, "permissions list all=false json=false"},
      {{"lenses", "permissions", "list", "--all", "--json"}, "permissions list all=true json=true"},
      {{"lenses", "permissions", "revoke", "github.pr:approve"},
       "permissions revoke target='github.pr:approve' domain=- json=false"},
      {{"lenses", "permissions", "revoke", "github.pr:approve", "--domain", "github.com", "--json"},
       "permissions revoke target='github.pr:approve' domain='github.com' json=true"},
      // The parser checks no form: a target without a colon, an empty one.
      {{"lenses", "permissions", "revoke", "nocolon"}, "permissions revoke target='nocolon' domain=- json=false"},
      {{"lenses", "permissions", "revoke", ""}, "permissions revoke target='' domain=- json=false"},
      {{"lenses", "scaffold", "recipe.foobar", "https://recipes.example.com/r/1"},
       "scaffold id='recipe.foobar' url='https://recipes.example.com/r/1' json=false"},
      {{"lenses", "health-check", "github.pr"}, "health-check id='github.pr' url=- json=false"},
      {{"lenses", "health-check", "github.pr", "--url=https://github.com/o/r/pull/1"},
       "health-check id='github.pr' url='https://github.com/o/r/pull/1' json=false"},
      {{"lenses", "search"}, "search query=- json=false"},
      {{"lenses", "search", "pull request", "--json"}, "search query='pull request' json=true"},
      // Values are kept exactly as typed.
      {{"lenses", "search", "  spaced  "}, "search query='  spaced  ' json=false"},
  };
  for (const auto& c : cases) EXPECT_EQ(described(c.words), c.value) << joined(c.words);
}

TEST(LensesTree, RefusesWhatTheDeclarationsRuleOut) {
  struct Case {
    Words words;
    const char* needle;
  };
  // Some rows guard against near misses. `--json` does not count as the missing ID of uninstall,
  // `-v` is no short form of `--version`, and `--json` belongs to the verbs, so it is refused
  // between `lenses` and `list`. Verbs are matched by exact spelling: `List` and `healthcheck` are
  // both unknown. The URL of health-check has to come through `--url`, so a second positional is
  // refused.
  const Case cases[] = {
      {{"lenses", "inspect"}, "<ID>"},
      {{"lenses", "uninstall", "--json"}, "<ID>"},
      {{"lenses", "install"}, "<GIT_URL>"},
      {{"lenses", "scaffold", "recipe.foobar"}, "<URL>"},
      {{"lenses", "permissions", "revoke"}, "<TARGET>"},
      {{"lenses", "search", "two", "words"}, "unexpected argument 'words' found"},
      {{"lenses", "inspect", "a", "b"}, "unexpected argument 'b' found"},
      {{"lenses", "health-check", "a", "https://x.example.com"}, "unexpected argument 'https://x.example.com'"},
      {{"lenses", "install", "x", "--version", "a", "--version", "b"}, "cannot be used multiple times"},
      {{"lenses", "list", "--json", "--json"}, "cannot be used multiple times"},
      {{"lenses", "permissions", "list", "--all", "--all"}, "cannot be used multiple times"},
      {{"lenses", "permissions", "revoke", "a:b", "--domain"}, "a value is required for '--domain <DOMAIN>'"},
      {{"lenses", "health-check", "a", "--url"}, "a value is required for '--url <URL>'"},
      {{"lenses", "install", "x", "--version"}, "a value is required for '--version <VERSION>'"},
      {{"lenses", "permissions", "revoke", "a:b", "--all"}, "unexpected argument '--all' found"},
      {{"lenses", "list", "--all"}, "unexpected argument '--all' found"},
      {{"lenses", "inspect", "a", "--url", "u"}, "unexpected argument '--url' found"},
      {{"lenses", "install", "-v", "x"}, "unexpected argument '-v' found"},
      {{"lenses", "--json", "list"}, "unexpected argument '--json' found"},
      {{"lenses", "permissions", "--json", "list"}, "unexpected argument '--json' found"},
      {{"lenses", "remove", "x"}, "unrecognized subcommand 'remove'"},
      {{"lenses", "List"}, "unrecognized subcommand 'List'"},
      {{"lenses", "permissions", "grant", "a:b"}, "unrecognized subcommand 'grant'"},
      {{"lenses", "healthcheck", "a"}, "unrecognized subcommand 'healthcheck'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

// A group without a verb is neither a match nor a plain help request: it has a kind of its own,
// BareHelp, and exits with 2, while its output is the help of the group that was named.
TEST(LensesTree, GroupsCalledBareShowTheirOwnHelp) {
  ParseResult lenses = parse({"lenses"});
  EXPECT_EQ(lenses.kind, Kind::BareHelp);
  EXPECT_EQ(lenses.exit_code(), 2);
  EXPECT_NE(lenses.output.find("Usage: orv-core lenses <COMMAND>"), std::string::npos) << lenses.output;

  ParseResult permissions = parse({"lenses", "permissions"});
  EXPECT_EQ(permissions.kind, Kind::BareHelp);
  EXPECT_EQ(permissions.exit_code(), 2);
  EXPECT_TRUE(permissions.output.starts_with("Permissions / consents granted to lens actions\n\n"))
      << permissions.output;
  EXPECT_NE(permissions.output.find("Usage: orv-core lenses permissions <COMMAND>"), std::string::npos);
}

// The rows of a help section, in order, each as "left text": the indent
// dropped and the padding between the columns squeezed to one space.
std::vector<std::string> rows(const std::string& help, std::string_view section) {
  std::vector<std::string> out;
  // The heading is matched with its colon and newline, so the word Commands inside a sentence is
  // not taken for it.
  auto at = help.find(std::string(section) + ":\n");
  // A section that is not there gives an empty list. The argument table relies on this: verbs
  // without positionals expect {} for Arguments.
  if (at == std::string::npos) return out;
  // The 2 counts the colon and the newline, so pos lands on the first column of the first row.
  std::size_t pos = at + section.size() + 2;
  // Rows are the lines that start with at least two spaces. A blank line or the next heading ends
  // the section, and the size check stops at the end of the text.
  while (pos < help.size() && help.compare(pos, 2, "  ") == 0) {
    auto end = help.find('\n', pos);
    std::string line = help.substr(pos, end - pos);
    // Drops the whole indent, however deep, so rows with and without a short option compare alike.
    line = line.substr(line.find_first_not_of(' '));
    // Two spaces in a row mark the end of the left column. Single spaces do not, so `-h, --help`
    // and `--version <VERSION>` stay in one piece.
    auto gap = line.find("  ");
    // Joins the two columns with one space: `list`, a run of spaces and `List active consents`
    // become `list List active consents`. Only this first gap is squeezed, so the double space
    // before `e.g.` in the text of <TARGET> is kept. A row without a gap, such as a bare `<ID>`,
    // is left as it is.
    if (gap != std::string::npos) line = line.substr(0, gap) + " " + line.substr(line.find_first_not_of(' ', gap));
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// Whole lists are compared, so a verb added, dropped, renamed or moved in the tree has to be
// changed here as well. The last row, help, comes from the parser.
TEST(LensesTree, HelpListsVerbsInDeclarationOrder) {
  const std::vector<std::string> verbs = {
      "list List all installed lenses (built-in + community), with status and usage",
      "inspect Show full manifest + metadata for one lens",
      "install Install a lens from a git URL. The repo must contain manifest.json + index.js",
      "uninstall Uninstall a user-installed lens. Built-ins refused",
      "enable Enable a previously disabled lens",
      "disable Disable a lens without uninstalling it (hides from registry)",
      "permissions Permissions / consents granted to lens actions",
      "scaffold Scaffold a new lens stub at ~/.orv/lenses/<id>/ from a URL hint",
      "health-check Run a one-shot health check against a specific lens",
      "search Search the community directory",
      "help Print this message or the help of the given subcommand(s)",
  };
  EXPECT_EQ(rows(help_of({"lenses", "--help"}), "Commands"), verbs);

  const std::vector<std::string> nested = {
      "list List active consents (use --all to include revoked)",
      "revoke Revoke a consent. Format: <lens_id>:<action_id>",
      "help Print this message or the help of the given subcommand(s)",
  };
  EXPECT_EQ(rows(help_of({"lenses", "permissions", "-h"}), "Commands"), nested);
  // The parser's `help` verb reaches the nested level as well.
  EXPECT_EQ(rows(help_of({"lenses", "help", "permissions"}), "Commands"), nested);
}

// Checks for each verb the rows under Arguments and Options. Arguments declared without a help
// text must show the bare name, as `<ID>` does for enable and `--all` for permissions list.
TEST(LensesTree, HelpShowsEachArgumentsTextOrNone) {
  const std::string json = "--json Emit machine-readable JSON (for AGENT_ACTIONS / scripting)";
  struct Case {
    Words words;
    std::vector<std::string> arguments;
    std::vector<std::string> options;
  };
  // Angle brackets stand for a required positional and square ones for an optional one, so
  // `[QUERY]` also records that search works without a query. A verb's own options come first,
  // then json, then help.
  const Case cases[] = {
      {{"lenses", "list", "--help"}, {}, {json, "-h, --help Print help"}},
      {{"lenses", "inspect", "-h"}, {"<ID> The lens type id, e.g. `recipe.allrecipes`"}, {json, "-h, --help Print help"}},
      {{"lenses", "install", "-h"},
       {"<GIT_URL> Git URL to clone (https:// or git@)"},
       {"--version <VERSION> Optional version tag / branch to check out after clone", json, "-h, --help Print help"}},
      {{"lenses", "uninstall", "-h"}, {"<ID> The lens type id"}, {json, "-h, --help Print help"}},
      {{"lenses", "enable", "-h"}, {"<ID>"}, {json, "-h, --help Print help"}},
      {{"lenses", "disable", "-h"}, {"<ID>"}, {json, "-h, --help Print help"}},
      {{"lenses", "permissions", "list", "-h"}, {}, {"--all", json, "-h, --help Print help"}},
      {{"lenses", "help", "permissions", "revoke"},
       {"<TARGET> Format: <lens_id>:<action_id>  e.g. github.pr:approve"},
       {"--domain <DOMAIN> Optional domain scope. If omitted, revokes for all domains", json, "-h, --help Print help"}},
      {{"lenses", "scaffold", "-h"},
       {"<ID> New lens id (e.g. recipe.foobar)", "<URL> Sample URL the lens should work against"},
       {json, "-h, --help Print help"}},
      {{"lenses", "health-check", "-h"},
       {"<ID>"},
       {"--url <URL> Optional sample URL. Falls back to the lens's first url_pattern", json, "-h, --help Print help"}},
      {{"lenses", "search", "-h"}, {"[QUERY]"}, {json, "-h, --help Print help"}},
  };
  for (const auto& c : cases) {
    std::string help = help_of(c.words);
    EXPECT_EQ(rows(help, "Arguments"), c.arguments) << joined(c.words) << "\n" << help;
    EXPECT_EQ(rows(help, "Options"), c.options) << joined(c.words) << "\n" << help;
  }
  // The positionals have to stand in the order ID, URL, which is the order they are typed in; the
  // newline in the search text makes sure nothing follows them.
  EXPECT_NE(help_of({"lenses", "scaffold", "-h"}).find("Usage: orv-core lenses scaffold [OPTIONS] <ID> <URL>\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::cli
