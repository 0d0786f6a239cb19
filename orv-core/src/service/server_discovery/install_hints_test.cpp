/*
 * Checks the three install-hint routines with plain values, without running a package manager. A
 * table of instruction texts covers the order in which parse_install_instructions tries its
 * patterns and its fallbacks for one word or none. The other tests build package records in memory
 * and look at the command-line words and the pip version suffix that come out.
 */
#include "server_discovery/install_hints.h"

#include <gtest/gtest.h>

#include "records/registry_package.h"

namespace orv::server_discovery {
namespace {

using Words = std::vector<std::string>;

TEST(InstallHints, InstructionsGiveManagerAndArguments) {
  struct Case {
    std::string_view text;
    std::string manager;
    Words args;
  };
  // A text with two words always ends at the two-word pattern at the latest, so the lone "uvx" and
  // the blank texts are the rows that reach the word-splitting fallback.
  const Case cases[] = {
      {"Run npm install some-package to set it up", "npm", {"install", "some-package"}},
      // The first non-space run after the phrase, even an option word.
      {"npm install -g some-package", "npm", {"install", "-g"}},
      {"pip install some-package", "pip", {"install", "some-package"}},
      {"cargo install mcp-tool", "cargo", {"install", "mcp-tool"}},
      {"go install github.com/acme/srv@v1.2.0", "go", {"install", "github.com/acme/srv@v1.2.0"}},
      // dotnet is tried first, wherever npm appears.
      {"npm install x, or dotnet add package Acme.Mcp", "dotnet", {"add", "package", "Acme.Mcp"}},
      {"uvx mcp-server-fetch", "uvx", {"mcp-server-fetch"}},
      // Three or more words: the first two only.
      {"Clone the repository and build it", "Clone", {"the"}},
      {"  docker\trun  ", "docker", {"run"}},
      {"uvx", "uvx", {}},
      {"", "manual", {"manual"}},
      {" \t\n ", "manual", {"manual"}},
      // "npm install" at the very end has no package word: the two-word rule.
      {"npm install", "npm", {"install"}},
  };
  for (const auto& c : cases) {
    auto hint = parse_install_instructions(c.text);
    EXPECT_EQ(hint.manager, c.manager) << c.text;
    EXPECT_EQ(hint.args, c.args) << c.text;
  }
}

records::PackageArgument arg(std::string type, std::string value,
                             std::optional<std::string> name = {}) {
  records::PackageArgument a;
  a.type = std::move(type);
  a.value = std::move(value);
  a.name = std::move(name);
  return a;
}

TEST(InstallHints, PackageArgumentsBecomeWords) {
  records::PackageInfo p;
  p.registry_type = "npm";
  p.identifier = "@acme/weather";
  EXPECT_TRUE(package_argument_args(p).empty());
  // An argument list that is present but empty must give the same result as an absent one, checked
  // just before.
  p.package_arguments.emplace();
  EXPECT_TRUE(package_argument_args(p).empty());
  // Each argument takes a different path: a positional value stands alone, a named one with a name
  // gives two words ("--mode", "fast"), and one without a name gives its value only. The type is
  // compared case-sensitively, so "Named" is not "named": its name is dropped and "x" stays.
  p.package_arguments = {arg("positional", "serve"), arg("named", "fast", "mode"),
                         arg("named", "bare"), arg("Named", "x", "ignored")};
  EXPECT_EQ(package_argument_args(p), (Words{"serve", "--mode", "fast", "bare", "x"}));
}

TEST(InstallHints, PipVersionSpec) {
  EXPECT_EQ(pip_version_spec(std::string("0.5")), "==0.5");
  EXPECT_EQ(pip_version_spec(std::nullopt), "");
}

}  // namespace
}  // namespace orv::server_discovery
