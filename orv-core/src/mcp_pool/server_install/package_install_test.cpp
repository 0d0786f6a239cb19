// Installing from instructions and from registry package data, against the
// stand-in package managers first on PATH, which log every call.
#include "server_install/package_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "project/output.h"
#include "records/registry_package.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::server_install {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    const std::string path = std::string(ORV_TEST_FIXTURES_DIR) + "/fake_pm:" + std::getenv("PATH");
    env_.set("PATH", path.c_str());
    env_.set("FAKE_PM_LOG", (dir_.path() / "pm.log").c_str());
    env_.set("FAKE_PM_FAIL", nullptr);
  }
  // Reads the log and then deletes it, so each call answers only what ran since the one before.
  // When nothing ran there is no log, the stream yields no line and the result is empty, which is
  // what the refusal tests check.
  Lines calls() {
    Lines out;
    std::ifstream in(dir_.path() / "pm.log");
    // Keeps the part before the first tab, which is the command line that the cases compare; a
    // line without a tab stays whole.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find('\t')));
    fs::remove(dir_.path() / "pm.log");
    return out;
  }
  // Runs `f` with standard output captured, hands back its result and leaves the printed text in
  // `out_` until the next call.
  template <class F>
  auto quietly(F&& f) {
    ::testing::internal::CaptureStdout();
    auto r = f();
    // Lines still waiting in the project's own output must reach stdout before the capture ends,
    // or they would be missing from `out_`.
    project::flush_stdout();
    out_ = ::testing::internal::GetCapturedStdout();
    return r;
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
  std::string out_;
};

// Each case gives the instructions, the commands expected in the log and the launch. The table
// covers the launches built from the package name, the one uvx keeps unchanged and the one npm's
// folder decides.
TEST_F(PackageInstall, InstructionsRunKnownManagersAndFixTheLaunch) {
  struct Case {
    std::string text;
    Lines ran;
    LaunchCommand launch;
  };
  const Case cases[] = {
      // npm installs into the server's own folder and launches what it put there.
      {"npm install some-package",
       {"npm install some-package"},
       {(dir_.path() / "MCP-servers/srv/node_modules/.bin/some-package").string(), {}}},
      {"pip install some-package", {"pip install some-package"}, {"some-package", {}}},
      {"pip3 install some-package", {"pip3 install some-package"}, {"some-package", {}}},
      {"brew install some-tool", {"brew install some-tool"}, {"some-tool", {}}},
      {"cargo install mcp-tool", {"cargo install mcp-tool"}, {"mcp-tool", {}}},
      {"go install github.com/acme/mcp-srv@v1.4.0",
       {"go install github.com/acme/mcp-srv@v1.4.0"},
       {"mcp-srv", {}}},
      {"uvx mcp-server-fetch", {"uvx mcp-server-fetch"}, {"uvx", {"mcp-server-fetch"}}},
  };
  // The cases share one server folder, but only the npm case writes to it or reads from it, so
  // their order does not matter.
  for (const auto& c : cases) {
    auto launch = quietly([&] { return install_from_instructions(c.text, dir_.path() / "MCP-servers/srv"); });
    ASSERT_TRUE(launch) << c.text << ": " << launch.error().chain();
    EXPECT_EQ(*launch, c.launch) << c.text;
    // Besides the right command, this proves that exactly one ran, because calls() also empties
    // the log for the next case.
    EXPECT_EQ(calls(), c.ran) << c.text;
    EXPECT_NE(out_.find("🔧 Auto-installing from manual instructions: " + c.text + "\n"),
              std::string::npos);
    // `ran` holds one command in every case here, so front() is the line that run_installation
    // printed.
    EXPECT_NE(out_.find("📦 Executing installation: " + c.ran.front() + "\n"), std::string::npos)
        << out_;
    EXPECT_NE(out_.find("✅ Found executable: "), std::string::npos);
  }
}

// Covers the three refusals that come before a run: no known manager, dotnet, and a package word
// that begins with "-".
TEST_F(PackageInstall, InstructionsThatCannotBeRunRunNothing) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const Case cases[] = {
      {"Clone the repository and build it",
       "Cannot auto-install: no recognized package manager found in instructions. Use 'orv-core "
       "connect' to add "
       "this server manually.\nInstructions: Clone the repository and build it"},
      {"dotnet add package Acme.Mcp", "Manual installation required: "},
      {"npm install --global", "Refusing package '--global'"},
  };
  for (const auto& c : cases) {
    auto launch = quietly([&] { return install_from_instructions(c.text, dir_.path() / "MCP-servers/srv"); });
    ASSERT_FALSE(launch) << c.text;
    // Only the start is compared, since the dotnet and option messages go on with an explanation.
    EXPECT_TRUE(launch.error().chain().starts_with(c.error_start)) << launch.error().chain();
    EXPECT_TRUE(calls().empty()) << c.text;
  }
  // Set after the loop, so the empty logs above come from refusals and not from a failing manager.
  // The expected text shows that the program's error output is passed on whole, its final newline
  // included.
  env_.set("FAKE_PM_FAIL", "pip");
  auto failed = quietly([&] { return install_from_instructions("pip install x", dir_.path() / "MCP-servers/srv"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "Installation failed: fake pip: refused install x\n");
}

records::PackageInfo package(std::string type, std::string identifier,
                             std::optional<std::string> version = {},
                             std::vector<records::PackageArgument> args = {}) {
  records::PackageInfo p;
  p.registry_type = std::move(type);
  p.identifier = std::move(identifier);
  p.version = std::move(version);
  // With no arguments the optional member stays unset instead of holding an empty list, as in an
  // entry that declares none.
  if (!args.empty()) p.package_arguments = std::move(args);
  return p;
}

// The value comes before the name: argument("named", "fast", "mode") becomes "--mode fast" in the
// launch, while a positional argument gives just its value.
records::PackageArgument argument(std::string type, std::string value,
                                  std::optional<std::string> name = {}) {
  records::PackageArgument a;
  a.type = std::move(type);
  a.value = std::move(value);
  a.name = std::move(name);
  return a;
}

TEST_F(PackageInstall, PackageDataInstallsByRegistryType) {
  struct Case {
    records::PackageInfo p;
    Lines ran;
    LaunchCommand launch;
  };
  // The npm cases expect an empty log, because that type runs nothing and leaves the fetching to
  // npx. The second one has an empty version, which must not leave an "@" behind.
  const Case cases[] = {
      {package("npm", "@acme/weather", "1.2.0", {argument("named", "fast", "mode")}),
       {},
       {"npx", {"--yes", "@acme/weather@1.2.0", "--mode", "fast"}}},
      {package("npm", "@acme/weather", ""), {}, {"npx", {"--yes", "@acme/weather"}}},
      {package("pypi", "weather-py", "0.5"), {"pip install weather-py==0.5"}, {"weather-py", {}}},
      // A positional argument is an argument of the program the type fixes.
      {package("oci", "acme/weather", std::nullopt,
               {argument("positional", "serve"), argument("named", "v", "level")}),
       {"docker pull acme/weather"},
       {"docker", {"run", "--rm", "-i", "acme/weather", "serve", "--level", "v"}}},
      {package("pypi", "weather-py", std::nullopt, {argument("positional", "stdio")}),
       {"pip install weather-py"},
       {"weather-py", {"stdio"}}},
  };
  for (const auto& c : cases) {
    auto launch = quietly([&] { return install_from_package_data(c.p); });
    ASSERT_TRUE(launch) << c.p.registry_type << ": " << launch.error().chain();
    EXPECT_EQ(*launch, c.launch) << c.p.registry_type;
    // For npm this compares with an empty list, so a command run by mistake would fail the case.
    EXPECT_EQ(calls(), c.ran) << c.p.registry_type;
    EXPECT_NE(out_.find("🔧 Auto-installing from structured package data: " + c.p.registry_type +
                        " " + c.p.identifier + "\n"),
              std::string::npos);
  }
}

// The refusals by registry type, identifier and version. "NPM" and "PyPI" show that the type is
// matched with its case, and the last two rows that a leading "-" is caught in either word.
TEST_F(PackageInstall, PackageDataThatCannotBeInstalledRunsNothing) {
  struct Case {
    records::PackageInfo p;
    std::string error_start;
  };
  const Case cases[] = {
      {package("mcpb", "acme.mcpb"),
       "MCPB binary packages are not yet supported (package 'acme.mcpb'); install it manually and "
       "register the "
       "resulting binary path"},
      {package("NPM", "x"), "Unsupported registry type: NPM"},
      {package("PyPI", "x"), "Unsupported registry type: PyPI"},
      {package("nuget", "Acme.Mcp", "1.0.0"),
       "Manual installation required: `dotnet add package Acme.Mcp --version 1.0.0`"},
      {package("pypi", "-r"), "Refusing package identifier '-r'"},
      {package("npm", "x", "--tag"), "Refusing version '--tag'"},
  };
  for (const auto& c : cases) {
    auto launch = quietly([&] { return install_from_package_data(c.p); });
    ASSERT_FALSE(launch) << c.p.registry_type;
    EXPECT_TRUE(launch.error().chain().starts_with(c.error_start)) << launch.error().chain();
    // Holds for nuget as well: its command appears in the message but never in the log.
    EXPECT_TRUE(calls().empty()) << c.p.registry_type;
  }
}

}  // namespace
}  // namespace orv::server_install
