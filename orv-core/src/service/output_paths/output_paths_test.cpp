/*
 * Calls inject_output_paths with a fixed time and a temporary project root, then checks the
 * arguments it rewrote and the folders it left on disk. The fixture supplies the root and holds
 * the switch variable for the length of a test, and schema_of builds the schema that makes an
 * argument eligible. Several tests are tables: a row's arguments are copied, the copy is changed
 * in place by the call, and the result is compared with the row. The time is fixed because the
 * stamp is part of the file name, so whole paths can be compared for equality.
 */
#include "output_paths/output_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::output_paths {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 2026-03-04 05:06:07 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1772600767));
// Has to match kNow: 1772600767 seconds are 20516 whole days, which lead to 2026-03-04, and 18367
// seconds, that is 5 h, 6 min and 7 s.
constexpr std::string_view kStamp = "20260304T050607Z";

json schema_of(std::vector<std::string> names, json property = {{"type", "string"}}) {
  json properties = json::object();
  for (const auto& name : names) properties[name] = property;
  return {{"type", "object"}, {"properties", properties}};
}

class OutputPathsTest : public ::testing::Test {
 protected:
  testing::TempDir root;
  // gtest builds a new fixture for each test, so this member is constructed before the body runs
  // and destroyed after it. Tests of the switch nest their own ScopedEnv within it.
  testing::ScopedEnv enabled{"ORV_DISABLE_OUTPUT_PATH_INJECTION", nullptr};

  std::string under_root(std::string_view relative) const {
    return (root.path() / relative).string();
  }
};

TEST_F(OutputPathsTest, FileArgumentsGoToTheFolderOfTheirKind) {
  struct Case {
    std::string server, tool;
    json arguments;
    std::string argument;
    std::string expected;  // relative to the project root
  };
  const std::string stamp(kStamp);
  // The tool name keeps its case in the file name although it is matched in lower case, as
  // Take_Snapshot shows. Two formats stand on either side of the length limit: abcdefghij has 10
  // characters and is kept, abcdefghijk has 11 and becomes bin. An empty format is still a format,
  // so it gives bin, not the png of a screenshot tool.
  const std::vector<Case> cases = {
      {"browser-tools", "take_screenshot", json::object(), "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".png"},
      {"browser-tools", "take_screenshot", {{"format", "jpeg"}}, "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".jpg"},
      {"browser-tools", "take_screenshot", {{"format", "jpg"}}, "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".jpg"},
      {"browser-tools", "take_screenshot", {{"format", "webp"}}, "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".webp"},
      // A format naming a path or too long for an extension cannot move the file.
      {"browser-tools", "take_screenshot", {{"format", "../x"}}, "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".bin"},
      {"browser-tools", "take_screenshot", {{"format", ""}}, "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".bin"},
      {"browser-tools", "take_screenshot", {{"format", "abcdefghij"}}, "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".abcdefghij"},
      {"browser-tools", "take_screenshot", {{"format", "abcdefghijk"}}, "filePath",
       "screenshots/browser-tools__take_screenshot__" + stamp + ".bin"},
      {"devtools", "performance_stop_trace", json::object(), "filePath",
       ".orv/traces/devtools__performance_stop_trace__" + stamp + ".json.gz"},
      {"devtools", "take_memory_snapshot", json::object(), "filePath",
       ".orv/outputs/devtools__take_memory_snapshot__" + stamp + ".heapsnapshot"},
      {"devtools", "Take_Snapshot", json::object(), "filePath",
       "screenshots/devtools__Take_Snapshot__" + stamp + ".txt"},
      {"devtools", "page_snapshot", json::object(), "filePath",
       "screenshots/devtools__page_snapshot__" + stamp + ".txt"},
      {"devtools", "save_page", json::object(), "requestFilePath",
       ".orv/outputs/devtools__save_page__" + stamp + ".raw"},
      {"devtools", "save_page", json::object(), "responseFilePath",
       ".orv/outputs/devtools__save_page__" + stamp + ".raw"},
      {"my.server", "export file", json::object(), "filePath",
       ".orv/outputs/my_server__export_file__" + stamp + ".bin"},
      // One "_" for each character, whatever its length in bytes: "é" is
      // two, "€" three, "😀" four.
      {"café", "export_€uro", json::object(), "filePath",
       ".orv/outputs/caf___export__uro__" + stamp + ".bin"},
      {"s😀x", "t", json::object(), "filePath", ".orv/outputs/s_x__t__" + stamp + ".bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump() + " " + c.argument);
    // The call edits its arguments in place and the table is const, so each run works on a copy.
    json arguments = c.arguments;
    ASSERT_TRUE(inject_output_paths(c.server, c.tool, arguments, schema_of({c.argument}),
                                    root.path(), kNow));
    EXPECT_EQ(arguments[c.argument], under_root(c.expected));
    EXPECT_TRUE(fs::is_directory(fs::path(under_root(c.expected)).parent_path()));
    EXPECT_FALSE(fs::exists(under_root(c.expected))) << "only the folder is created";
  }
}

// The stamp is taken once per call and the two arguments are of the same kind, so both get the
// same path.
TEST_F(OutputPathsTest, RequestAndResponseShareOneStamp) {
  json arguments = json::object();
  ASSERT_TRUE(inject_output_paths("devtools", "save_page", arguments,
                                  schema_of({"requestFilePath", "responseFilePath"}), root.path(),
                                  kNow));
  const std::string expected = under_root(".orv/outputs/devtools__save_page__" +
                                          std::string(kStamp) + ".raw");
  EXPECT_EQ(arguments["requestFilePath"], expected);
  EXPECT_EQ(arguments["responseFilePath"], expected);
}

// Here the server is a folder level of its own, and the named folder itself is created, while for
// a file argument just its parent is.
TEST_F(OutputPathsTest, FolderArgumentGetsAFolderPerCall) {
  json arguments = json::object();
  ASSERT_TRUE(inject_output_paths("my.server", "export_all", arguments,
                                  schema_of({"outputDirPath"}), root.path(), kNow));
  const std::string expected =
      under_root(".orv/outputs/my_server/export_all__" + std::string(kStamp));
  EXPECT_EQ(arguments["outputDirPath"], expected);
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(OutputPathsTest, OnlyBlankTextArgumentsAreFilled) {
  struct Case {
    std::string name;
    json property;
    json arguments;
    bool filled;
  };
  // The first rows vary the schema with no argument given, the later ones the value with a text
  // schema. An anyOf counts when one option is a string; an empty one offers none and blocks
  // filling, whereas a property with no type at all allows it. The value 3 is not blank, so it
  // stays.
  const std::vector<Case> cases = {
      {"number type", {{"type", "number"}}, json::object(), false},
      {"any type", {{"type", "any"}}, json::object(), true},
      {"anyOf number only", {{"anyOf", json::array({{{"type", "number"}}})}}, json::object(), false},
      {"anyOf with string", {{"anyOf", json::array({{{"type", "null"}}, {{"type", "string"}}})}},
       json::object(), true},
      {"empty anyOf", {{"anyOf", json::array()}}, json::object(), false},
      {"no type at all", json::object(), json::object(), true},
      {"already set", {{"type", "string"}}, {{"filePath", "/tmp/mine.png"}}, false},
      {"blanks only", {{"type", "string"}}, {{"filePath", "  \t"}}, true},
      {"null", {{"type", "string"}}, {{"filePath", nullptr}}, true},
      {"a number value", {{"type", "string"}}, {{"filePath", 3}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json arguments = c.arguments;
    ASSERT_TRUE(inject_output_paths("s", "take_screenshot", arguments,
                                    schema_of({"filePath"}, c.property), root.path(), kNow));
    // A value counts as filled when it starts with the temporary root, which tells an injected
    // path from one the caller gave.
    const bool filled = arguments.contains("filePath") && arguments["filePath"].is_string() &&
                        arguments["filePath"].get<std::string>().starts_with(root.path().string());
    EXPECT_EQ(filled, c.filled) << arguments.dump();
    if (!c.filled && c.arguments.contains("filePath")) {
      EXPECT_EQ(arguments["filePath"], c.arguments["filePath"]);
    }
  }
}

TEST_F(OutputPathsTest, NothingForArgumentsOrSchemasOfOtherShapes) {
  json list = json::array({1});
  ASSERT_TRUE(inject_output_paths("s", "take_screenshot", list, schema_of({"filePath"}),
                                  root.path(), kNow));
  EXPECT_EQ(list, json::array({1}));
  // A null schema, one without properties and one whose properties is not an object: each ends the
  // call early with success and leaves the arguments alone.
  for (const json& schema : {json(), json{{"type", "object"}}, json{{"properties", "x"}}}) {
    json arguments = json::object();
    ASSERT_TRUE(inject_output_paths("s", "take_screenshot", arguments, schema, root.path(), kNow));
    EXPECT_EQ(arguments, json::object());
  }
  EXPECT_TRUE(root.listing().empty());
}

TEST_F(OutputPathsTest, SwitchTurnsInjectionOffForOneAndTrueOnly) {
  // Case is ignored for true, and values such as yes or 0 do not switch injection off.
  for (const auto& [value, off] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"TRUE", true}, {"true", true}, {"yes", false}, {"0", false}}) {
    SCOPED_TRACE(value);
    testing::ScopedEnv env("ORV_DISABLE_OUTPUT_PATH_INJECTION", value);
    json arguments = json::object();
    ASSERT_TRUE(inject_output_paths("s", "take_screenshot", arguments, schema_of({"filePath"}),
                                    root.path(), kNow));
    EXPECT_EQ(arguments.contains("filePath"), !off);
  }
}

TEST_F(OutputPathsTest, DiskToolOfTheMonitorReadsTheRootFolderWhenAskedForNone) {
  testing::ScopedEnv off("ORV_DISABLE_OUTPUT_PATH_INJECTION", "1");  // the fix runs anyway
  struct Case {
    std::string server, tool;
    json arguments, expected;
  };
  // Blank, non-text and absent paths all become /, and null arguments turn into an object first; a
  // real path is kept. The last two rows change one name each, as both server and tool have to
  // match.
  const std::vector<Case> cases = {
      {"mcp-monitor", "get_disk_info", json::object(), {{"path", "/"}}},
      {"mcp-monitor", "get_disk_info", json(), {{"path", "/"}}},
      {"mcp-monitor", "get_disk_info", {{"path", " "}}, {{"path", "/"}}},
      {"mcp-monitor", "get_disk_info", {{"path", 5}}, {{"path", "/"}}},
      {"mcp-monitor", "get_disk_info", {{"path", "/"}}, {{"path", "/"}}},
      {"mcp-monitor", "get_disk_info", {{"path", "/home"}}, {{"path", "/home"}}},
      {"mcp-monitor", "get_cpu_info", json::object(), json::object()},
      {"other", "get_disk_info", json::object(), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " " + c.tool + " " + c.arguments.dump());
    json arguments = c.arguments;
    // The null schema offers nothing to fill, so a path that appears can only come from the disk
    // fix.
    ASSERT_TRUE(inject_output_paths(c.server, c.tool, arguments, json(), root.path(), kNow));
    EXPECT_EQ(arguments, c.expected);
  }
}

TEST_F(OutputPathsTest, AFolderThatCannotBeMadeFailsAndKeepsWhatWasSet) {
  // The server's output folder is a file, so the folder argument fails; the
  // file argument, filled before it, stays.
  root.write(".orv/outputs/s", "not a folder");
  json arguments = json::object();
  // filePath is handled before outputDirPath whatever their order in the schema. Its folder
  // .orv/outputs exists already, but .orv/outputs/s is a file, so no folder can be created below
  // it and the call returns there.
  auto done = inject_output_paths("s", "save_page", arguments,
                                  schema_of({"filePath", "outputDirPath"}), root.path(), kNow);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message().find(".orv/outputs/s"), std::string::npos);
  EXPECT_EQ(arguments["filePath"],
            under_root(".orv/outputs/s__save_page__" + std::string(kStamp) + ".bin"));
  // An argument is assigned after its folder is made, so the failed one is still absent.
  EXPECT_FALSE(arguments.contains("outputDirPath"));
}

}  // namespace
}  // namespace orv::output_paths
