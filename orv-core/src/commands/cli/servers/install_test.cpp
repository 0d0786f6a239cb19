// The `install` verb around the installer, with the registry answer given
// by the test: the checks before anything is installed, the choice of the
// entry and the reports of a failed installation.
#include "cli/servers/install.h"

#include <gtest/gtest.h>

#include "cli/commands/index.h"
#include "project/output.h"
#include "records/registry_package.h"
#include "server_discovery/registry_entry.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"

namespace orv::cli::servers {
namespace {

using server_discovery::InstallMethod;
using server_discovery::RegistryEntry;
using Entries = std::vector<RegistryEntry>;

// Runs the install verb against a fixture database, with a lambda standing in for the registry.
// The helper run() records the queries asked, captures standard output and hands back the status,
// so a test can check all three after one call. The cases cover a taken name, --force, a missing
// match and failing installers. Entries default to an npm method, which matters little where the
// verb stops before installing.
RegistryEntry entry(std::string name, InstallMethod method = InstallMethod::Npm{"x"}) {
  RegistryEntry e;
  e.name = std::move(name);
  e.description = "A server";
  e.install_method = std::move(method);
  return e;
}

class InstallVerb : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    // Points the project path at the fixture's own directory, the same one run() passes as the
    // project root.
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
  }
  Status run(cmd::Install command, Entries answer) {
    // Cleared so that a test calling run() more than once sees the queries of the latest call
    // alone.
    asked_.clear();
    ::testing::internal::CaptureStdout();
    auto r = install(db_, project::Root{dir_.path()}, command,
                     [&](std::string_view q) -> Result<Entries> {
                       asked_.emplace_back(q);
                       return answer;
                     });
    // The project's output must be flushed before the capture ends, or lines still buffered would
    // be absent from out_.
    project::flush_stdout();
    out_ = ::testing::internal::GetCapturedStdout();
    return r;
  }
  testing::EnvGuard env_;
  std::vector<std::string> asked_;
  std::string out_;
};

TEST_F(InstallVerb, RegisteredNameIsReportedAndNothingIsSearched) {
  add("weather", "node", {});
  // The second command asks for "other" under the name "weather": the check applies to the name to
  // be registered, not to the one typed.
  for (auto command :
       {cmd::Install{"weather", std::nullopt, false}, cmd::Install{"other", "weather", false}}) {
    // A taken name counts as success, hence the true status beside the ❌ line.
    ASSERT_TRUE(run(command, {entry("weather")}));
    EXPECT_EQ(out_,
              "❌ Server 'weather' already exists\n💡 Use --force to reinstall or --as-name to "
              "install with "
              "different name\n");
    EXPECT_TRUE(asked_.empty());
  }
}

TEST_F(InstallVerb, ForceSearchesAndInstallsOverARegisteredName) {
  add("weather", "node", {});
  // Instructions naming no package manager: the installer fails before it runs anything.
  auto r = run({" Weather ", std::nullopt, true},
               {entry("weather", InstallMethod::Manual{"Read the docs"})});
  ASSERT_FALSE(r);
  // The search receives the text as typed, spaces and capital included, yet the entry "weather" is
  // still found for it.
  EXPECT_EQ(asked_, std::vector<std::string>{" Weather "});
  EXPECT_TRUE(out_.starts_with("🔍 Searching for server:  Weather \n📦 Found: weather - A server\n"))
      << out_;
  EXPECT_EQ(out_.find("already exists"), std::string::npos) << out_;
  EXPECT_TRUE(r.error().message().starts_with("Cannot auto-install: ")) << r.error().message();
}

TEST_F(InstallVerb, OnlyAnEntryNamedExactlySoIsInstalled) {
  auto none = run({"weath", std::nullopt, false}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Server 'weath' not found in registry");
  EXPECT_EQ(asked_, std::vector<std::string>{"weath"});

  // Six names against a limit of five: "f" must be missing from the message.
  const Entries six = {entry("a"), entry("b"), entry("c"), entry("d"), entry("e"), entry("f")};
  auto close = run({"weath", std::nullopt, false}, six);
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().message(),
            "No server is named exactly 'weath'. Closest: a, b, c, d, e. Install one of those by "
            "its exact name.");
  // The search line stands alone, which shows that the verb stopped before printing a found entry
  // or a plan.
  EXPECT_EQ(out_, "🔍 Searching for server: weath\n");
}

TEST_F(InstallVerb, FailedInstallationSaysWhatToDoNext) {
  records::PackageInfo nuget;
  nuget.registry_type = "nuget";
  nuget.identifier = "Acme.Mcp";
  auto manual =
      entry("acme", InstallMethod::Manual{"Install via NuGet: dotnet add package Acme.Mcp"});
  // The NuGet package and the instructions naming it lead to "Manual installation required",
  // whereas the plain "Read the docs" entry above gives "Cannot auto-install".
  manual.packages = std::vector{nuget};
  auto r = run({"acme", std::nullopt, false}, {manual});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Manual installation required: "))
      << r.error().message();
  EXPECT_NE(
      out_.find(
          "📦 Found: acme - A server\n🔧 Installation method: Manual: Install via NuGet: dotnet add "
          "package Acme.Mcp\n"),
      std::string::npos)
      << out_;
  EXPECT_NE(out_.find("❌ Installation failed: Manual installation required: "), std::string::npos);
  EXPECT_TRUE(out_.ends_with("🔗 Follow the manual installation instructions above\n")) << out_;

  // "gitsrv" is not an address, so this Git method comes from the registry answer. Its failure
  // lacks the manual phrase and must end with the general hint.
  auto git = run({"gitsrv", std::nullopt, false},
                 {entry("gitsrv", InstallMethod::Git{"https://github.com/a/b", {}})});
  ASSERT_FALSE(git);
  EXPECT_TRUE(out_.ends_with("💡 Try checking your network connection and dependencies\n")) << out_;
  // Neither failed installation may leave a server row behind.
  EXPECT_EQ(testing::one(*db_, "SELECT COUNT(*) FROM mcp_servers"), "0");
}

}  // namespace
}  // namespace orv::cli::servers
