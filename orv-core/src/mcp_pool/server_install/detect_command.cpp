/*
 * Works out a launch command by looking at a folder's files, trying Python, then Node.js, then
 * Rust, and returning the first match. Each detector passes its candidate entry files through one
 * gate, inside_file, which checks the file's kind and its resolved location before the name goes
 * into a command or, for package.json, before its content is read. Detectors return nullopt to
 * hand over to the next one, and when none of them matches, the folder listing is turned into
 * suggestions for the error text. No state is kept between calls; the result depends on the disk
 * alone.
 */
#include "server_install/detect_command.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "project/output.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::server_install {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Order is priority in these three lists: the first name that passes inside_file wins, so
// build/index.js is chosen over src/index.js when both exist.
constexpr std::array kPythonEntries{"mcp_server.py", "server.py", "main.py", "app.py",
                                    "__main__.py"};
constexpr std::array kNodeEntries{"build/index.js", "dist/index.js", "lib/index.js",
                                  "src/index.js",   "index.js",      "server.js",
                                  "app.js"};
constexpr std::array kTypeScriptEntries{"src/index.ts", "index.ts", "server.ts"};

// Follows links and treats an error as absent. It only tests for marker files; a file to be read
// or launched has to pass inside_file as well.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string full_text(const fs::path& folder, std::string_view relative) {
  return (folder / fs::path(std::string(relative))).string();
}

// Compares whole path components, so "a/../b.js" is caught while a file named "a..b.js" is not.
bool has_parent_step(const fs::path& relative) {
  for (const auto& part : relative)
    if (part == "..") return true;
  return false;
}

// True when `relative` names a regular file inside `folder`. A name that
// exists but fails the rule (a link, a folder outside, a "../" step) is
// passed over with a line; a missing one silently.
bool inside_file(const fs::path& folder, std::string_view relative) {
  const fs::path rel{std::string(relative)};
  const fs::path full = folder / rel;
  std::error_code ec;
  // symlink_status looks at the name itself, not at what it points to, so a link, even a dangling
  // one, is seen as a link and refused below.
  const auto link_state = fs::symlink_status(full, ec);
  if (ec || !fs::exists(link_state)) return false;
  const auto refuse = [&] {
    project::print_line(
        fmt::format("⚠️  Passing over {}: not a regular file inside the server folder", relative));
    return false;
  };
  // This must come before the name is used any further: joining an absolute path to `folder` drops
  // `folder` altogether. It comes after the existence test so that missing names stay silent.
  if (rel.is_absolute() || has_parent_step(rel)) return refuse();
  if (!fs::is_regular_file(link_state)) {
    // A folder of the entry lists simply is no entry; a link is refused.
    if (fs::is_directory(link_state)) return false;
    return refuse();
  }
  // The file itself is no link by now, but a folder on the way to it may be. Resolving both sides
  // exposes that case.
  const auto base = fs::canonical(folder, ec);
  if (ec) return false;
  const auto resolved = fs::canonical(full, ec);
  if (ec) return refuse();
  // Comparing component by component rather than as text keeps "/srv/tool-old/a.js" from counting
  // as inside "/srv/tool".
  auto b = base.begin();
  auto r = resolved.begin();
  for (; b != base.end(); ++b, ++r)
    if (r == resolved.end() || *r != *b) return refuse();
  return true;
}

// Names come in directory order, which is unspecified. An error ends the listing early and returns
// what was gathered, so an unreadable folder looks empty.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

std::optional<LaunchCommand> detect_python(const fs::path& folder) {
  for (const char* name : kPythonEntries) {
    if (inside_file(folder, name)) {
      project::print_line(fmt::format("🐍 Detected Python server: {}", name));
      return LaunchCommand{"python3", {full_text(folder, name)}};
    }
  }
  // Without an entry file, a package is started as a module named after the folder, not after
  // anything the setup files say; their content is not read.
  if (present(folder / "setup.py") || present(folder / "pyproject.toml")) {
    project::print_line("📦 Detected Python package with setup files");
    // A path with a trailing slash, such as "servers/my-tool/", has an empty last component, so
    // the name is taken from its parent path. "." and ".." give no usable name and fall through.
    auto last = folder.filename();
    if (last.empty()) last = folder.parent_path().filename();
    if (!last.empty() && last != "." && last != "..") {
      std::string module = last.string();
      // Module names cannot contain dashes: "my-tool-server" becomes "my_tool_server".
      for (auto& c : module)
        if (c == '-') c = '_';
      return LaunchCommand{"python3", {"-m", module}};
    }
  }
  if (present(folder / "requirements.txt")) {
    for (const auto& name : listing(folder)) {
      if (!util::is_valid_utf8(name) || !name.ends_with(".py") || name.starts_with("test") ||
          name.starts_with("setup"))
        continue;
      if (!inside_file(folder, name)) continue;
      project::print_line(fmt::format("🐍 Found Python file in requirements.txt project: {}", name));
      return LaunchCommand{"python3", {folder.string() + "/" + name}};
    }
  }
  return std::nullopt;
}

std::optional<LaunchCommand> detect_node(const fs::path& folder) {
  if (!present(folder / "package.json")) return std::nullopt;
  if (inside_file(folder, "package.json")) {
    std::ifstream in(folder / "package.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto parsed = util::parse_json(text.str());
    // Unparsable text becomes a null value, which is no object, so detection goes on to the entry
    // lists instead of failing.
    const json doc = parsed ? *parsed : json();
    if (doc.is_object()) {
      if (const auto main = doc.find("main"); main != doc.end() && main->is_string()) {
        const auto value = main->get<std::string>();
        // A "main" naming a folder, such as "lib", is turned down without a line, and the start
        // script is tried next.
        if (inside_file(folder, value)) {
          project::print_line(fmt::format("📦 Found main entry in package.json: {}", value));
          return LaunchCommand{"node", {full_text(folder, value)}};
        }
      }
      if (const auto scripts = doc.find("scripts");
          scripts != doc.end() && scripts->is_object()) {
        if (const auto start = scripts->find("start");
            start != scripts->end() && start->is_string()) {
          const auto script = start->get<std::string>();
          project::print_line(fmt::format("📦 Found start script in package.json: {}", script));
          if (script.starts_with("node ")) {
            // Everything after "node " is taken as one path. "node bin/run.js" gives "bin/run.js",
            // whereas "node --flag run.js" looks for a file called "--flag run.js" and, finding
            // none, moves on to the entry lists.
            const auto rest = script.substr(5);
            if (inside_file(folder, rest)) return LaunchCommand{"node", {full_text(folder, rest)}};
          }
        }
      }
    }
  }
  for (const char* name : kNodeEntries) {
    if (inside_file(folder, name)) {
      project::print_line(fmt::format("📦 Found Node.js server: {}", name));
      return LaunchCommand{"node", {full_text(folder, name)}};
    }
  }
  for (const char* name : kTypeScriptEntries) {
    if (inside_file(folder, name)) {
      project::print_line(fmt::format("📦 Found TypeScript server (needs compilation): {}", name));
      return LaunchCommand{"npx", {"tsx", full_text(folder, name)}};
    }
  }
  return std::nullopt;
}

std::optional<LaunchCommand> detect_rust(const fs::path& folder) {
  const fs::path release = folder / "target" / "release";
  std::error_code ec;
  for (fs::directory_iterator it(release, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // Skips folders such as target/release/deps as well as links; a missing release folder sets
    // `ec`, and the loop never starts.
    if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
    if (it->path().filename().empty()) continue;
    const auto relative = (fs::path("target") / "release" / it->path().filename()).string();
    if (!inside_file(folder, relative)) continue;
    return LaunchCommand{it->path().string(), {}};
  }
  return std::nullopt;
}

std::string suggestions(const fs::path& folder) {
  std::vector<std::string> python;
  bool rust = false;
  bool node = false;
  for (const auto& name : listing(folder)) {
    if (!util::is_valid_utf8(name)) continue;
    if (name.size() >= 3 && name.ends_with(".py")) python.push_back(name);
    if (name == "Cargo.toml") rust = true;
    if (name == "package.json") node = true;
  }
  const std::string shown = folder.string();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < python.size() && i < 3; ++i)
    lines.push_back(fmt::format("Python: python3 {}/{}", shown, python[i]));
  if (node) {
    lines.push_back(fmt::format("Node.js: node {}/index.js", shown));
    lines.push_back(fmt::format("Node.js: npm start (from {})", shown));
  }
  if (rust) {
    lines.push_back(fmt::format("Rust: cargo run (from {})", shown));
    lines.push_back("Rust: ./target/release/server-name");
  }
  if (lines.empty()) {
    lines.push_back("Check repository README for installation instructions");
    lines.push_back("Manual setup: orv-core connect custom-name <command> [args...]");
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace

// The order decides mixed folders: one with both server.py and package.json is started as Python.
Result<LaunchCommand> detect_server_command(const fs::path& folder) {
  if (auto found = detect_python(folder)) return *found;
  if (auto found = detect_node(folder)) return *found;
  if (auto found = detect_rust(folder)) return *found;
  return fail(fmt::format(
      "Could not detect server command. Manual configuration required.\n\nSuggested commands "
      "to try:\n{}",
      suggestions(folder)));
}

}  // namespace orv::server_install
