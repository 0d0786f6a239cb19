// Which package an npm install put into a server's folder, and which of its
// programs starts the server, over folders laid out as npm lays them.
#include "server_install/npm_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace orv::server_install {
namespace {

namespace fs = std::filesystem;

// Each pair is an argument and the name expected from it, where an empty name means that the
// argument does not name a registry package.
TEST(NpmFolder, RegistryNameOfASpec) {
  const std::map<std::string, std::string> cases = {
      {"weather", "weather"},
      {"weather@1.2.0", "weather"},
      {"@acme/weather", "@acme/weather"},
      {"@acme/weather@^1.2", "@acme/weather"},
      {"acme/weather", ""},  // a GitHub repository
      {"@acme", ""},
      {"/tmp/weather-1.0.0.tgz", ""},
      {"./weather", ""},
      {"weather-1.0.0.tgz", ""},
      {"file:../weather", ""},
      {"git+https://example.com/acme/weather.git", ""},
      {"alias@npm:weather", ""},
  };
  for (const auto& [package_arg, name] : cases) EXPECT_EQ(registry_package_name(package_arg), name) << package_arg;
}

// Rewrites package.json by hand between the calls to stand for npm runs, so each way of finding
// the package is tried in turn without npm.
TEST(NpmFolder, OwnManifestIsWrittenOnceAndTheInstalledPackageIsFound) {
  testing::TempDir dir;
  const fs::path folder = dir.path();
  ASSERT_TRUE(ensure_own_manifest(folder));
  EXPECT_TRUE(manifest_dependencies(folder).empty());
  dir.write("package.json", R"({"private":true,"dependencies":{"old":"1.0.0"}})");
  // The second call meets a manifest that already lists "old"; the size check below would see 0 if
  // the call had replaced it.
  ASSERT_TRUE(ensure_own_manifest(folder));
  const auto before = manifest_dependencies(folder);
  EXPECT_EQ(before.size(), 1u) << "an existing manifest is kept";

  // A path gives no registry name, so only the comparison with `before` can find "tiny" here.
  dir.write("package.json", R"({"dependencies":{"old":"1.0.0","tiny":"file:../tiny-1.0.0.tgz"}})");
  auto added = installed_package(folder, "/x/tiny-1.0.0.tgz", before);
  ASSERT_TRUE(added) << added.error().chain();
  EXPECT_EQ(*added, "tiny");
  // Nothing changed (the same argument again): the registry name decides.
  auto named = installed_package(folder, "old@1.0.0", manifest_dependencies(folder));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "old");
  // With the current manifest as its own baseline nothing has changed, the path gives no name and
  // two dependencies are listed, so no rule can decide.
  EXPECT_FALSE(installed_package(folder, "/x/tiny-1.0.0.tgz", manifest_dependencies(folder)));
}

TEST(NpmFolder, TheProgramIsTheOneNamedAfterThePackage) {
  struct Case {
    std::string bin;      // the package's "bin" member, as JSON; empty: none
    std::string program;  // empty: refused
  };
  const Case cases[] = {
      {R"("serve.js")", "weather"},
      {R"({"weather-server":"serve.js"})", "weather-server"},
      {R"({"weather":"a.js","weather-admin":"b.js"})", "weather"},
      {R"({"one":"a.js","two":"b.js"})", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bin);
    testing::TempDir dir;
    // An empty `bin` leaves the member out altogether; otherwise the case's JSON is pasted in as
    // its value.
    dir.write("node_modules/@acme/weather/package.json",
              c.bin.empty() ? std::string(R"({"name":"@acme/weather"})")
                            : R"({"name":"@acme/weather","bin":)" + c.bin + "}");
    // The links exist in every case, even the refused ones, so a refusal comes from what the
    // manifest declares and not from a missing link.
    for (auto name : {"weather", "weather-server", "one"})
      dir.write(fs::path("node_modules/.bin") / name, "");
    // The package is scoped, so the cases also show that "@acme/" is dropped before the name is
    // compared with the programs.
    auto launch = installed_program(dir.path(), "@acme/weather");
    if (c.program.empty()) {
      EXPECT_FALSE(launch);
      continue;
    }
    ASSERT_TRUE(launch) << launch.error().chain();
    EXPECT_EQ(launch->command, (dir.path() / "node_modules/.bin" / c.program).string());
    EXPECT_TRUE(launch->args.empty());
  }
  // Declared but not linked: npm left no program to start.
  testing::TempDir unlinked;
  // The text "bin" leads to the program "tiny", but no node_modules/.bin was made in this folder.
  unlinked.write("node_modules/tiny/package.json", R"({"name":"tiny","bin":"serve.js"})");
  EXPECT_FALSE(installed_program(unlinked.path(), "tiny"));
}

}  // namespace
}  // namespace orv::server_install
