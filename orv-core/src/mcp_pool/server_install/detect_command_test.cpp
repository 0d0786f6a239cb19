// Start-command detection over small server folders built on disk.
#include "server_install/detect_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace orv::server_install {
namespace {

namespace fs = std::filesystem;

// One folder layout and the launch command expected from it; `files` holds pairs of relative path
// and content.
struct Case {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;
  // Expected command and arguments; "@" stands for the folder path.
  std::string command;
  std::vector<std::string> args;
  // Text that must appear in the progress output; empty when there is nothing to look for, as for
  // Rust, whose detection prints no line.
  std::string line;
};

// Replaces the first "@" only, which is enough because each expected word holds at most one.
std::string expand(std::string text, const std::string& folder) {
  if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, folder);
  return text;
}

// Runs each layout in a fresh temporary folder, so files of one case cannot influence the next.
// Most cases pair a preferred candidate that is missing or unusable with a lower one that must
// win.
TEST(DetectServerCommand, PicksTheStartCommandByWhatTheFolderHolds) {
  const std::vector<Case> cases{
      {"server.py beats package.json",
       {{"server.py", ""}, {"package.json", R"({"main":"index.js"})"}, {"index.js", ""}},
       "python3", {"@/server.py"}, "🐍 Detected Python server: server.py"},
      {"pyproject only", {{"pyproject.toml", ""}}, "python3", {"-m", "my_tool_server"},
       "📦 Detected Python package with setup files"},
      {"requirements project skips test and setup files",
       {{"requirements.txt", ""}, {"test_a.py", ""}, {"setup_b.py", ""}, {"run.py", ""}},
       "python3", {"@/run.py"}, "🐍 Found Python file in requirements.txt project: run.py"},
      {"package.json main", {{"package.json", R"({"main":"lib/start.js"})"}, {"lib/start.js", ""}},
       "node", {"@/lib/start.js"}, "📦 Found main entry in package.json: lib/start.js"},
      {"start script when main is missing",
       {{"package.json", R"({"main":"gone.js","scripts":{"start":"node bin/run.js"}})"},
        {"bin/run.js", ""}},
       "node", {"@/bin/run.js"}, "📦 Found start script in package.json: node bin/run.js"},
      {"other start script falls through to entry files",
       {{"package.json", R"({"scripts":{"start":"tsx watch"}})"}, {"dist/index.js", ""}},
       "node", {"@/dist/index.js"}, "📦 Found Node.js server: dist/index.js"},
      {"broken package.json still tries entry files",
       {{"package.json", "{not json"}, {"server.js", ""}}, "node", {"@/server.js"},
       "📦 Found Node.js server: server.js"},
      {"typescript", {{"package.json", "{}"}, {"src/index.ts", ""}}, "npx",
       {"tsx", "@/src/index.ts"}, "📦 Found TypeScript server (needs compilation): src/index.ts"},
      {"rust release program", {{"Cargo.toml", ""}, {"target/release/srv", ""}},
       "@/target/release/srv", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    // The folder name is part of the test: the pyproject case derives its module my_tool_server
    // from it by turning dashes into underscores.
    const fs::path folder = dir.path() / "my-tool-server";
    fs::create_directories(folder);
    for (const auto& [name, body] : c.files) dir.write(fs::path("my-tool-server") / name, body);
    ::testing::internal::CaptureStdout();
    const auto found = detect_server_command(folder);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(found) << found.error().message();
    const std::string shown = folder.string();
    EXPECT_EQ(found->command, expand(c.command, shown));
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a, shown));
    // Compares the whole vector, so an extra, missing or reordered argument fails too.
    EXPECT_EQ(found->args, args);
    if (!c.line.empty()) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
}

// Two entries point out of the folder, one by a link and one by "../" steps. Both must be passed
// over with a line, and detection must still go on to the plain index.js.
TEST(DetectServerCommand, ReadsNothingOutsideTheFolder) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "MCP-servers" / "srv";
  fs::create_directories(folder);
  dir.write("outside.py", "print('outside')");
  // The target of the climbing "main" has to exist: from MCP-servers/srv, "../../x.js" leads to
  // this file. If it were missing, inside_file would return false silently and the check for its
  // line would fail.
  dir.write("x.js", "");
  // A server.py that is a link out of the folder, a main that climbs out.
  fs::create_symlink(dir.path() / "outside.py", folder / "server.py");
  dir.write("MCP-servers/srv/package.json", R"({"main":"../../x.js"})");
  dir.write("MCP-servers/srv/index.js", "");
  ::testing::internal::CaptureStdout();
  const auto found = detect_server_command(folder);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->command, "node");
  EXPECT_EQ(found->args, std::vector<std::string>{(folder / "index.js").string()});
  // These two checks look for the names in the lines about passed-over files. The third makes sure
  // that server.py was not mentioned because it had been accepted.
  EXPECT_NE(out.find("server.py"), std::string::npos) << out;
  EXPECT_NE(out.find("../../x.js"), std::string::npos) << out;
  EXPECT_EQ(out.find("Detected Python server"), std::string::npos) << out;
}

// Compares the complete error text, so the wording, the order of the suggestions and the line
// breaks between them are all fixed here.
TEST(DetectServerCommand, ListsSuggestionsWhenNothingFits) {
  const std::string head =
      "Could not detect server command. Manual configuration required.\n\nSuggested commands "
      "to try:\n";
  // A folder in which no detector finds an entry; the files are written empty because only their
  // names matter.
  struct Fail {
    const char* label;
    std::vector<std::string> files;
    std::vector<std::string> suggestions;  // "@" is the folder path
  };
  // A lone tool.py is no known entry name, and without requirements.txt other Python files are not
  // considered, so it only yields a suggestion. In the Rust case target/release holds just the
  // folder deps, which is no program.
  const std::vector<Fail> cases{
      {"empty folder",
       {},
       {"Check repository README for installation instructions",
        "Manual setup: orv-core connect custom-name <command> [args...]"}},
      {"one python file", {"tool.py"}, {"Python: python3 @/tool.py"}},
      {"rust release holds only folders",
       {"Cargo.toml", "target/release/deps/x"},
       {"Rust: cargo run (from @)", "Rust: ./target/release/server-name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "srv";
    fs::create_directories(folder);
    for (const auto& name : c.files) dir.write(fs::path("srv") / name, "");
    ::testing::internal::CaptureStdout();
    const auto found = detect_server_command(folder);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(found);
    std::string expected = head;
    // The line break goes between suggestions, not after the last one, as in the joined text of
    // the error.
    for (std::size_t i = 0; i < c.suggestions.size(); ++i)
      expected += (i ? "\n" : "") + expand(c.suggestions[i], folder.string());
    EXPECT_EQ(found.error().message(), expected);
  }
  // Five Python files give three suggestions.
  testing::TempDir dir;
  // None of the five names is a known entry file and there is no setup or requirements file, so
  // detection has to fail.
  const fs::path folder = dir.path() / "srv";
  for (const char* name : {"a.py", "b.py", "c.py", "d.py", "e.py"})
    dir.write(fs::path("srv") / name, "");
  ::testing::internal::CaptureStdout();
  const auto found = detect_server_command(folder);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(found);
  const auto& message = found.error().message();
  // Counts instead of comparing text, because directory order decides which three of the five
  // files are listed.
  std::size_t count = 0;
  for (auto at = message.find("Python: python3"); at != std::string::npos;
       at = message.find("Python: python3", at + 1))
    ++count;
  EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace orv::server_install
