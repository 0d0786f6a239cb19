// Secret arguments on real command lines: for every argument the command
// tree declares secret, in every spelling the parser accepts, the built
// orv-core must write the invocation line to .orv/system.log with the value
// masked and never in the clear.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/command_value.h"
#include "support/cli_tree.h"
#include "support/orv_binary.h"

namespace orv::testing {
namespace {

using cli::Arg;
using cli::Command;
using cli::ValueType;

// Where a secret argument is declared: the commands from the root down to
// the one that declares it.
struct SecretArg {
  std::vector<const Command*> path;
  const Arg* arg;

  // "connect --headers", "credentials add [VALUE]".
  std::string name() const {
    std::string out;
    for (std::size_t i = 1; i < path.size(); ++i) out += std::string(path[i]->name()) + " ";
    return out + (arg->is_positional() ? arg->usage() : arg->long_flag());
  }
};

void collect_secrets(std::vector<const Command*>& path, std::vector<SecretArg>& out) {
  const Command& c = *path.back();
  for (const Arg& a : c.args())
    if (a.is_secret()) out.push_back({path, &a});
  for (const Command& sub : c.subcommands()) {
    path.push_back(&sub);
    collect_secrets(path, out);
    path.pop_back();
  }
}

std::vector<SecretArg> secret_args() {
  std::vector<const Command*> path{&cli::testing::tree()};
  std::vector<SecretArg> out;
  collect_secrets(path, out);
  return out;
}

// A value that converts to the type.
std::string plain_value(ValueType type) {
  switch (type) {
    case ValueType::Text:
    case ValueType::Path:
      return "x";
    default:
      return "1";
  }
}

// One way to write the secret: the words that carry it and the word that
// must stand in the log in its place.
struct Spelling {
  std::vector<std::string> words;
  std::string logged;
};

// How the log shows a value of 12 characters or more: four and four.
std::string masked(const std::string& value) {
  return value.substr(0, 4) + "..." + value.substr(value.size() - 4);
}

std::vector<Spelling> spellings(const Arg& a, const std::string& value) {
  if (a.is_positional()) return {{{value}, masked(value)}};
  const std::string flag = a.long_flag();
  std::vector<Spelling> out = {{{flag, value}, masked(value)},
                               {{flag + "=" + value}, flag + "=" + masked(value)}};
  if (a.short_letter()) {
    const std::string letter = std::string("-") + a.short_letter();
    out.push_back({{letter, value}, masked(value)});
    out.push_back({{letter + value}, letter + masked(value)});
  }
  return out;
}

// The arguments a command level needs to parse, with the secret (when it
// is declared here) in place: every positional up to the secret one and
// every required one, every required option.
void add_level(const Command& c, const Arg* secret, const Spelling& spelling,
               std::vector<std::string>& words) {
  std::size_t last_positional = 0;
  for (std::size_t k = 0; k < c.args().size(); ++k)
    if (&c.args()[k] == secret && secret->is_positional()) last_positional = k;
  for (std::size_t k = 0; k < c.args().size(); ++k) {
    const Arg& a = c.args()[k];
    if (!a.is_positional()) continue;
    if (&a == secret)
      words.insert(words.end(), spelling.words.begin(), spelling.words.end());
    else if (a.is_required() || k < last_positional)
      words.push_back(plain_value(a.type()));
  }
  for (const Arg& a : c.args()) {
    if (a.is_positional()) continue;
    if (&a == secret)
      words.insert(words.end(), spelling.words.begin(), spelling.words.end());
    else if (a.is_required())
      words.insert(words.end(), {a.long_flag(), plain_value(a.type())});
  }
}

// The whole command line: the path to the declaring command, and on down
// through first sub-commands while a sub-command is required.
std::vector<std::string> command_line(const SecretArg& s, const Spelling& spelling) {
  std::vector<const Command*> path = s.path;
  while (path.back()->is_subcommand_required()) path.push_back(&path.back()->subcommands().front());
  std::vector<std::string> words;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) words.emplace_back(path[i]->name());
    add_level(*path[i], path[i] == s.path.back() ? s.arg : nullptr, spelling, words);
  }
  return words;
}

TEST(SecretMasking, TheSecretArgumentsAreTheseAndNoneFewer) {
  std::set<std::string> names;
  for (const SecretArg& s : secret_args()) names.insert(s.name());
  // New secrets may join; these must stay secret.
  for (const char* name : {"connect --api-key", "connect --headers", "oauth-begin --client-secret",
                           "worker send --json", "config-startup --set", "credentials add [VALUE]",
                           "credentials o-auth --client-secret"})
    EXPECT_TRUE(names.contains(name)) << name;
}

TEST(SecretMasking, NoSecretValueReachesTheSystemLog) {
  TempDir dir;
  RunOptions in;
  in.cwd = dir.path();
  in.env.push_back({"ORV_PROJECT_PATH", dir.path().string()});
  in.env.push_back({"HOME", dir.path().string()});
  const std::filesystem::path log = dir.path() / ".orv" / "system.log";

  const std::vector<SecretArg> secrets = secret_args();
  ASSERT_FALSE(secrets.empty());
  int n = 0;
  for (const SecretArg& s : secrets) {
    // Every value is unique and long enough to show four and four.
    const std::string value = fmt::format("v{:03}-clear-text-{:03}w", n, n);
    ++n;
    for (const Spelling& spelling : spellings(*s.arg, value)) {
      const std::vector<std::string> words = command_line(s, spelling);
      const std::string line = cli::testing::joined(words);
      const bool logs = cli::command_traits(cli::testing::parse_cli(words)).logs;

      const std::string before = read_file(log);
      run_orv(words, in);
      const std::string after = read_file(log);
      ASSERT_TRUE(after.starts_with(before)) << line;
      const std::string added = after.substr(before.size());

      EXPECT_EQ(added.find(value), std::string::npos) << s.name() << ": " << line << "\n" << added;
      if (logs) {
        EXPECT_NE(added.find(" " + spelling.logged + " "), std::string::npos)
            << s.name() << ": " << line << "\n"
            << added;
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << line << "\n" << added;
      } else {
        EXPECT_EQ(added, "") << line;
      }
    }
  }
  EXPECT_EQ(read_file(log).find("-clear-text-"), std::string::npos);
}

TEST(SecretMasking, SecretMembersOfJsonArgumentsNeverReachTheSystemLog) {
  TempDir dir;
  RunOptions in = in_project(dir.path());
  in.env.push_back({"DEBUG", "1"});
  const std::filesystem::path log = dir.path() / ".orv" / "system.log";
  struct Case {
    std::string args;
    std::vector<std::string> secrets;  // none of them may be logged
    std::string logged;                // the argument as the log shows it
  };
  const std::vector<Case> cases = {
      {R"({"api_key":"sk-flat-0123456789","query":"weather"})", {"sk-flat-0123456789"},
       R"({"api_key":"sk-f...6789","query":"weather"})"},
      {R"({"password":"hunter2-clear","user":"ann"})", {"hunter2-clear"},
       R"({"password":"hunt...lear","user":"ann"})"},
      {R"({"outer":{"items":[{"accessToken":"tok-nested-clear-1"},{"X-Auth-Token":"tok-nested-clear-2"}]}})",
       {"tok-nested-clear-1", "tok-nested-clear-2"},
       R"({"outer":{"items":[{"accessToken":"tok-...ar-1"},{"X-Auth-Token":"tok-...ar-2"}]}})"},
      {R"([{"clientSecret":"cs-in-array-clear"},{"refresh_token":"rt-in-array-clear"}])",
       {"cs-in-array-clear", "rt-in-array-clear"},
       R"([{"clientSecret":"cs-i...lear"},{"refresh_token":"rt-i...lear"}])"},
      {R"({"credentials":{"user":"u","pass":"nested-pass-clear"},"pin_key":987654321})",
       {"nested-pass-clear", "987654321"}, R"({"credentials":"***","pin_key":"***"})"},
      {"plain text, not JSON", {}, "plain text, not JSON"},
  };
  for (const Case& c : cases) {
    const std::string before = read_file(log);
    const RunResult r = run_orv({"call", "no-such-server", "some_tool", c.args}, in);
    const std::string added = read_file(log).substr(before.size());
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    EXPECT_NE(added.find(" call no-such-server some_tool " + c.logged + " (stderr"), std::string::npos)
        << added;
    for (const std::string& secret : c.secrets)
      EXPECT_EQ(added.find(secret), std::string::npos) << secret << "\n" << added << r.err;
  }
}

}  // namespace
}  // namespace orv::testing
