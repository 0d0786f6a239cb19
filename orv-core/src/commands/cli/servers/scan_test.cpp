/*
 * Pins the scan helpers and the Docker registry reader to exact results. The inputs are
 * hand-written addresses, README texts, JSON reports and YAML, so nothing is cloned or read from
 * disk. Report tests go through report_text, which turns what is printed to standard output into a
 * string, and compare it whole or by fragments. Long repeated parts of the expected text come from
 * lines and kRule, so a change in the report's wording or spacing must be made here too.
 */
#include "cli/servers/scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/servers/sync_docker.h"
#include "project/output.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

// The capture has to start before the print, and the flush has to come before the captured text is
// taken; otherwise text still held in a buffer would be missing from the result.
std::string report_text(const nlohmann::json& report, bool detailed) {
  ::testing::internal::CaptureStdout();
  print_scan_report(report, detailed);
  project::flush_stdout();
  return ::testing::internal::GetCapturedStdout();
}

// Both ends are included and no newline follows the last line: lines(1, 3, "l") gives l1, l2 and
// l3 with two newlines between them.
std::string lines(int from, int to, std::string_view word) {
  std::string text;
  for (int i = from; i <= to; ++i) text += (i > from ? "\n" : "") + std::string(word) + std::to_string(i);
  return text;
}

// An address with only an owner gives "unknown-repo", but a trailing slash after the owner makes
// an empty second segment, which is returned as it is. ".git" is stripped even when nothing else
// is left, so "/o/.git" gives the empty text too.
TEST(ScanRepositoryName, TakesTheRepositorySegment) {
  const struct {
    std::string_view url, name;
  } cases[] = {
      {"https://github.com/o/weather-mcp", "weather-mcp"},
      {"https://github.com/o/weather-mcp.git", "weather-mcp"},
      {"https://github.com/o/weather-mcp/tree/main/src", "weather-mcp"},
      {"https://github.com/o", "unknown-repo"},
      {"https://github.com/o/", ""},
      {"https://example.org/o/r", "unknown-repo"},
      {"https://github.com/o/.git", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_github_url(c.url), c.name) << c.url;
  EXPECT_EQ(parse_github_url("http://127.0.0.1:4000/o/r.git", "127.0.0.1:4000"), "r");
}

TEST(ScanInstallHints, HeadingsThenCommandLines) {
  // The heading is found whatever its case; the excerpt keeps the README's.
  EXPECT_EQ(extract_install_hints("intro\n## INSTALLATION\nrun it"), "## INSTALLATION\nrun it");
  // "## install" comes third: an "## Installation" heading wins over a
  // first-level "# Install" written before it.
  EXPECT_EQ(extract_install_hints("# Install\nA\n## Installation\nB"), "## Installation\nB");
  // Words after "install" in the heading do not prevent the match, and the excerpt starts at the
  // heading, dropping the "x" before it.
  EXPECT_EQ(extract_install_hints("x\n## Install it\ny"), "## Install it\ny");
  // Letters whose lower case is longer do not shift the excerpt's start.
  EXPECT_EQ(extract_install_hints("\u0130\u0130\u0130 ## Setup\nz"), "## Setup\nz");
  // The excerpt is cut after 500 characters, not bytes.
  const std::string long_section = "## Setup\n" + std::string(600, 'e') + "\u00e9";
  // The heading line takes 9 characters, so 491 of the 600 letters fit. Everything kept is one
  // byte wide, hence the plain substr; the final two-byte letter lies past the cut and only makes
  // the input non-ASCII.
  EXPECT_EQ(extract_install_hints(long_section), long_section.substr(0, 500));
  const std::string wide = "## Setup\n" + [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "\u00e9";
    return s;
  }();
  // Same cut with two-byte letters: 9 + 491 characters are 500, but 9 + 2 * 491 = 991 bytes. A cut
  // by bytes would stop far earlier.
  EXPECT_EQ(extract_install_hints(wide), wide.substr(0, 9 + 2 * 491));

  // No heading: the first five command lines, as written.
  std::string seven;
  for (int i = 1; i <= 7; ++i) seven += "Run PIP INSTALL pkg" + std::to_string(i) + "\r\n";
  // Commands match whatever their case, pkg6 and pkg7 fall to the limit of five, and the carriage
  // returns of the input are gone from the result.
  EXPECT_EQ(extract_install_hints(seven), lines(1, 5, "Run PIP INSTALL pkg"));
  // Lines without a command are skipped, not treated as the end, so the two commands around "text"
  // are joined.
  EXPECT_EQ(extract_install_hints("npm install x\ntext\ncargo build\n"), "npm install x\ncargo build");
  EXPECT_EQ(extract_install_hints("nothing to see\nhere"), "");
}

// The ruler line of the report: 67 box-drawing characters, each three bytes in UTF-8, so 201
// bytes.
const std::string kRule = [] {
  std::string s;
  for (int i = 0; i < 67; ++i) s += "\u2550";
  return s;
}();

// The fullest report. Entries of server_files that are not strings, here a number and an object,
// are printed as "unknown" instead of failing. The two READMEs sit on either side of the excerpt
// limit: nine lines show eight and the truncation mark, exactly eight show no mark.
TEST(ScanReport, DetectedServerWithHints) {
  const nlohmann::json report = {
      {"mcp_server_detected", true},
      {"server_files", {"server.py", 7, {{"a", 1}}}},
      {"package_managers", {"npm/node"}},
      {"installation_hints", {"Try: npm install && npx . or node index.js"}},
      {"documentation", {{"README.md", {{"installation_section", lines(1, 9, "l")}, {"full_length", 99}}},
                         {"README.rst", {{"installation_section", lines(1, 8, "m")}, {"full_length", 9}}}}},
  };
  EXPECT_EQ(report_text(report, true),
            "\n\U0001F3AF Repository Analysis Results:\n" + kRule +
                "\n"
                "\u2705 MCP Server files detected!\n"
                "   \U0001F4C4 server.py\n   \U0001F4C4 unknown\n   \U0001F4C4 unknown\n"
                "\n\U0001F4E6 Package Managers:\n   \u2705 npm/node\n"
                "\n\U0001F4A1 Installation Hints:\n   \U0001F527 Try: npm install && npx . or node index.js\n"
                "\n\U0001F4DA Documentation Analysis:\n"
                "   \U0001F4C4 README.md:\n   \U0001F4DD Installation instructions found:\n"
                "      l1\n      l2\n      l3\n      l4\n      l5\n      l6\n      l7\n      l8\n"
                "      ... (truncated)\n"
                "   \U0001F4C4 README.rst:\n   \U0001F4DD Installation instructions found:\n"
                "      m1\n      m2\n      m3\n      m4\n      m5\n      m6\n      m7\n      m8\n"
                "\n\U0001F3AF Recommendation:\n"
                "   \u2705 This appears to be a valid MCP server\n"
                "   \U0001F680 You can try installing it with:\n"
                "      orv-core install <repo-url> --as-name <custom-name>\n" +
                kRule + "\n");
}

// Without the mcp_server_detected flag the report says "not found", and the listed server.py is
// not printed: the flag decides, not the file list. Empty arrays get their own "none" lines.
TEST(ScanReport, MissingFlagIsNotDetectedAndEmptyListsSayNone) {
  const nlohmann::json report = {
      {"server_files", {"server.py"}},
      {"package_managers", nlohmann::json::array()},
      {"installation_hints", nlohmann::json::array()},
      {"documentation", nlohmann::json::object()},
  };
  const std::string body =
      "\u274C No obvious MCP server files found\n"
      "   \u2139\uFE0F  This might still be an MCP server with custom structure\n"
      "\n\U0001F4E6 Package Managers:\n   \u274C No recognized package managers found\n"
      "\n\U0001F4A1 Installation Hints:\n"
      "   \u26A0\uFE0F  No automatic installation hints available\n"
      "   \U0001F4D6 Check the repository's README for manual installation instructions\n";
  const std::string ending =
      "\n\U0001F3AF Recommendation:\n"
      "   \u2753 This may not be a standard MCP server\n"
      "   \U0001F50D Consider checking if it's a different type of tool or requires custom configuration\n" +
      kRule + "\n";
  const std::string head = "\n\U0001F3AF Repository Analysis Results:\n" + kRule + "\n";
  // The detailed switch adds just one line here, between the hints and the recommendation, because
  // the documentation object is empty.
  EXPECT_EQ(report_text(report, false), head + body + ending);
  EXPECT_EQ(report_text(report, true),
            head + body + "\n\U0001F4DA No detailed documentation analysis available\n" + ending);
}

// Keys that are absent differ from empty arrays: the section titles are still printed, but with no
// "none" line under them, so the two titles follow each other directly.
TEST(ScanReport, DetectedWithoutHintsNeedsManualSetup) {
  const std::string out = report_text({{"mcp_server_detected", true}, {"repository_url", "u"}}, false);
  EXPECT_NE(out.find("\n\U0001F4E6 Package Managers:\n\n\U0001F4A1 Installation Hints:\n\n"), std::string::npos)
      << out;
  // Detection alone is not enough for the install advice; with no hints the recommendation turns
  // to manual setup.
  EXPECT_NE(out.find("   \u26A0\uFE0F  This appears to be an MCP server but may require manual setup\n"
                     "   \U0001F4D6 Check the README for specific installation instructions\n"),
            std::string::npos)
      << out;
}

// Names are the keys directly under "registry", in file order. Deeper keys such as ref and url,
// and keys of other top-level mappings, must not become servers.
TEST(DockerRegistryNames, KeysOfTheRegistryMappingOnly) {
  const auto names = docker_registry_names(
      "# Docker Desktop MCP registry\n"
      "registry:\n"
      "  fetch:   # the fetcher\n"
      "    ref: \"\"\n"
      "    config:\n"
      "      url: x\n"
      "  github-official:\n"
      "    ref: \"\"\n"
      "other:\n"
      "  not-a-server: 1\n");
  ASSERT_TRUE(names) << names.error().chain();
  EXPECT_EQ(*names, (std::vector<std::string>{"fetch", "github-official"}));

  // A name written twice is read twice (the sync then finds it registered).
  auto repeated = docker_registry_names("registry:\n  fetch:\n    ref: a\n  fetch:\n    ref: b\n");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(*repeated, (std::vector<std::string>{"fetch", "fetch"}));

  // Well-formed YAML without a registry mapping is a success with no names: an empty document, a
  // null or list under "registry", or a list at the top.
  for (std::string_view empty : {"", "# only comments\n\n", "registry:\n", "registry: []\n", "- a\n"}) {
    auto none = docker_registry_names(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty()) << empty;
  }
  // The unclosed bracket is a syntax error, which must come back as an error with a message, not
  // as an exception or an empty list.
  auto broken = docker_registry_names("registry:\n  fetch: [\n");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().chain().empty());
}

}  // namespace
}  // namespace orv::cli::servers
