/*
 * Installs a server from a git repository: it checks the name and address, clears the old folder,
 * clones, reports what was fetched, applies a manifest or prints a setup guide, runs npm install
 * when there is a package.json, and finally works out the start command. The order matters, since
 * the checks must precede the removal and the dependencies must be in place before detection looks
 * at the folder. The git and npm commands go through run_limited, so each has a time limit and
 * captured output. A manifest that cannot be applied only causes a warning, while a failed clone,
 * npm run or detection ends the installation with an error.
 */
#include "server_install/git_install.h"

#include <fmt/format.h>

#include <system_error>

#include "channel/utf8.h"
#include "project/output.h"
#include "server_discovery/http_fetch.h"
#include "server_discovery/manifest.h"
#include "server_discovery/manifest_apply.h"
#include "server_install/child_run.h"
#include "server_install/detect_command.h"
#include "server_install/launch.h"
#include "server_install/node_programs.h"

namespace orv::server_install {

namespace fs = std::filesystem;

namespace {

bool is_plain_http(std::string_view address) { return address.starts_with("http://"); }

// Builds a git call that turns every transport off and then allows https again, plus http when
// asked. Addresses using ssh, file or a remote helper are thus refused by git itself. The -c
// settings have to stand before the subcommand, which is why `args` is appended last.
process::SpawnOptions git_command(std::vector<std::string> args, bool allow_http) {
  std::vector<std::string> argv{"git", "-c", "protocol.allow=never", "-c",
                                "protocol.https.allow=always"};
  if (allow_http) {
    argv.push_back("-c");
    argv.push_back("protocol.http.allow=always");
  }
  for (auto& a : args) argv.push_back(std::move(a));
  auto options = command_of(std::move(argv));
  // Keeps git from asking for a user name or password on the terminal; a repository that needs
  // them fails instead of waiting until the time limit.
  options.env.push_back({"GIT_TERMINAL_PROMPT", "0"});
  return options;
}

// git's standard error as text, invalid UTF-8 replaced.
std::string error_text(const process::Output& out) { return channel::utf8_lossy(out.err); }

// The name becomes a path below the servers folder, and an existing folder there is deleted, so a
// name that could lead elsewhere must be refused first. Both slash kinds count as separators on
// every platform. "team/server" passes, while "a/../b" is refused for its second part.
Status check_name(std::string_view name) {
  if (name.empty()) return fail("Refusing an empty installation name");
  if (name.starts_with('/') || name.starts_with('\\'))
    return fail(fmt::format("Refusing installation name '{}': it is an absolute path", name));
  std::size_t start = 0;
  // The bound includes size() so that the last part is handled in the same way as the others. For
  // "a/" the second round starts at 2, yields an empty part, which is allowed, and sets `start` to
  // 3, ending the loop.
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(start, end - start);
    if (part == "." || part == "..")
      return fail(
          fmt::format("Refusing installation name '{}': it has a '{}' path component", name, part));
    start = end + 1;
  }
  return {};
}


}  // namespace

// Printed when the clone holds no manifest. The name is inserted into the sample commands so that
// they can be copied; nothing is stored or changed here.
void print_configuration_guide(std::string_view name) {
  std::string heavy;
  // The bar is a multi-byte UTF-8 character, so it is appended as a string; the fill constructor
  // of std::string repeats only a single char.
  for (int i = 0; i < 76; ++i) heavy += "━";
  std::string light = "   ";
  for (int i = 0; i < 74; ++i) light += "─";
  const std::vector<std::string> lines{
      "",
      "",
      heavy,
      "⚠️  ATTENTION AI AGENT: MCP Server Configuration Required",
      heavy,
      "",
      fmt::format("📋 MCP Server '{}' has been installed, but NO orv-manifest.json / "
                  "qo-manifest.json or orv.md file was found.",
                  name),
      "",
      "🔧 YOU MUST COMPLETE THE FOLLOWING CONFIGURATION STEPS:",
      "",
      "1️⃣  ADD INTENT MAPPINGS TO DATABASE",
      light,
      "   For each tool in the server, add intent mappings that connect natural language",
      "   keywords to specific tools. Use the following command format:",
      "",
      fmt::format("   orv-core brain \"add intent mapping: <keyword> → {}::<tool_name> priority 10\"",
                  name),
      "",
      "   Example:",
      fmt::format("   orv-core brain \"add intent mapping: search → {}::search_tool priority 10\"",
                  name),
      fmt::format("   orv-core brain \"add intent mapping: find → {}::search_tool priority 8\"",
                  name),
      "",
      "   • <keyword>: Natural language keyword users might say",
      "   • <tool_name>: Exact name of the tool from the MCP server",
      "   • [priority]: Optional priority (default: 10, higher = more important)",
      "",
      "2️⃣  ADD PARAMETER RULES TO DATABASE",
      light,
      "   Parameter rules define which fields are required for each tool and how to",
      "   extract them from natural language queries. You need to:",
      "",
      "   a) Identify required fields for each tool (check tool schemas)",
      "   b) Add parameter rules using SQL or the database API",
      "   c) Define field generators for automatic parameter extraction",
      "",
      "   Use the database API or SQL to insert into the 'parameter_rules' table:",
      fmt::format("   - server_name: \"{}\"", name),
      "   - tool_name: Name of the tool",
      "   - required_fields: JSON array of required field names",
      "   - field_generators: JSON object mapping fields to extraction methods",
      "",
      "3️⃣  ADD PARAMETER EXTRACTORS TO TOML FILE",
      light,
      "   Parameter extractors are patterns that extract values from natural language",
      "   queries. You must append these to the extractors.toml file",
      "   in the project root directory.",
      "",
      "   File location: <project_root>/extractors.toml",
      "",
      "   Format for each extractor:",
      fmt::format("   \"{}::<tool_name>.<field_name>\" = \"<extraction_pattern>\"", name),
      "",
      "   Extraction pattern types:",
      "   • remove:word1,word2,word3 - Remove common words from query",
      "   • regex:(pattern) - Use regex to extract value",
      "   • conditional:if_contains:X|then:pattern1|else:pattern2 - Conditional extraction",
      "",
      "   Example extractors:",
      fmt::format("   \"{}::search_tool.query\" = \"remove:search,find,for\"", name),
      fmt::format("   \"{}::search_tool.limit\" = \"regex:(?:limit|max|results?)[\\s:]+(\\d+)\"", name),
      "",
      "   Add extractors for ALL tools and their parameters to enable automatic",
      "   parameter extraction from natural language queries.",
      "",
      "📝 STEP-BY-STEP PROCESS:",
      light,
      fmt::format("   1. List all available tools: orv-core tools {}", name),
      "   2. For each tool, identify:",
      "      - Natural language keywords users might use",
      "      - Required parameters and their types",
      "      - How to extract parameters from queries",
      "   3. Add intent mappings for each keyword → tool combination",
      "   4. Add parameter rules for each tool",
      "   5. Add parameter extractors to extractors.toml",
      fmt::format("   6. Test with: orv-core call {} <tool_name> --query \"<natural language "
                  "query>\"",
                  name),
      "",
      "💡 TIP: Check the server's README.md or documentation for tool names and",
      fmt::format("   parameter schemas. You can also use: orv-core tools {} to see available tools.",
                  name),
      "",
      heavy,
      "⚠️  This server will NOT work with natural language queries until you complete",
      "   the above configuration steps. Users will need to use direct tool calls.",
      heavy,
      "",
  };
  for (const auto& line : lines) project::print_line(line);
}


// The prefix test limits the scheme and check_fetch_url then judges the whole address. Both
// failures give the same message, so the reason from check_fetch_url is not passed on.
Status check_git_address(std::string_view address) {
  if (!address.starts_with("https://") && !address.starts_with("http://"))
    return fail(fmt::format(
        "Refusing repository address '{}': only https addresses (or http to a loopback host) "
        "can be cloned",
        address));
  if (auto st = server_discovery::check_fetch_url(address); !st)
    return fail(fmt::format(
        "Refusing repository address '{}': only https addresses (or http to a loopback host) "
        "can be cloned",
        address));
  return {};
}

// Clones into `target` and returns the id of the commit that was checked out, so the caller can
// report exactly what it received. It checks the address itself, so it can be called without
// install_from_git.
Result<std::string> clone_repository(std::string_view address, const CloneOptions& options,
                                     const fs::path& target) {
  if (auto st = check_git_address(address); !st) return fail(st.error());
  // With core.symlinks=false git writes each link in the repository as a small text file holding
  // the link's target, so the checkout creates no links. Submodules are left out because they
  // would be fetched from further addresses.
  std::vector<std::string> args{"clone", "--no-recurse-submodules", "-c", "core.symlinks=false"};
  if (options.shallow) {
    args.push_back("--depth");
    args.push_back("1");
  }
  if (options.branch) {
    args.push_back("--branch");
    args.push_back(*options.branch);
  }
  // Ends the options, so an address or target beginning with a dash cannot be read as one.
  args.push_back("--");
  args.push_back(std::string(address));
  args.push_back(target.string());
  // http is allowed only when the address itself uses it; for an https address it stays off.
  auto out = run_limited(git_command(std::move(args), is_plain_http(address)), install_limit());
  if (!out) return fail(out.error());
  if (!out->status.success())
    return fail(fmt::format("{}: {}", options.failure, error_text(*out)));
  // Reading HEAD is a local lookup without network access, so the short probe limit is enough and
  // http is not needed.
  auto head = run_limited(git_command({"-C", target.string(), "rev-parse", "HEAD"}, false),
                          probe_limit());
  if (!head) return fail(head.error());
  // git ends the id with a line break, which would otherwise end up in the caller's output.
  std::string commit = head->out;
  while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
  return commit;
}

// Returns the start command together with what the manifest supplied. An error after the clone
// leaves the folder in place; the next installation under the same name removes it first.
Result<GitInstallResult> install_from_git(db::Database& db, std::string_view address, std::string_view name,
                                          const std::optional<std::string>& branch,
                                          const fs::path& servers_root) {
  if (auto st = check_name(name); !st) return fail(st.error());
  if (auto st = check_git_address(address); !st) return fail(st.error());
  // Joining an absolute name would discard servers_root, so check_name has to run before this
  // line.
  const fs::path target = servers_root / fs::path(std::string(name));
  std::error_code ec;
  // Looks at the entry itself without following a link, so even a dangling link counts as
  // existing. If the status cannot be read, removal is skipped and the clone has to cope with the
  // target.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) {
    project::print_line(fmt::format("🗑️  Removing existing directory: {}", target.string()));
    // Only a real folder is deleted. A plain file or a link, even one to a folder, stops the
    // installation and is left untouched.
    if (!fs::is_directory(fs::symlink_status(target, ec)))
      return fail(fmt::format("Cannot remove {}: it is not a folder", target.string()));
    fs::remove_all(target, ec);
    if (ec) return fail(fmt::format("Cannot remove {}: {}", target.string(), ec.message()));
  }
  project::print_line("📥 Cloning git repository...");
  auto commit = clone_repository(address, CloneOptions{.branch = branch}, target);
  if (!commit) return fail(commit.error());

  // A JSON manifest takes precedence: the orv.md form is looked for only when there is none, so at
  // most one of the two is set.
  const auto json_manifest = server_discovery::find_json_manifest(target);
  const auto md_manifest =
      json_manifest ? std::nullopt : server_discovery::find_md_manifest(target);
  // The status is taken without following links, so a linked package.json does not count and npm
  // is not run for it.
  const bool has_package = fs::is_regular_file(fs::symlink_status(target / "package.json", ec));
  // What was fetched and what will run, before anything of it is used.
  project::print_line(fmt::format("   Repository: {}", address));
  project::print_line(fmt::format("   Commit: {}", *commit));
  if (json_manifest || md_manifest)
    project::print_line(
        fmt::format("   Manifest: {}", (json_manifest ? *json_manifest : *md_manifest).filename().string()));
  else
    project::print_line("   Manifest: none");
  if (has_package) project::print_line("   Will run: npm install");

  // Filled in steps: intents and reminder from the manifest, command and arguments from the
  // detection at the end. Without an applied manifest the first group keeps its defaults.
  GitInstallResult result;
  if (json_manifest || md_manifest) {
    project::print_line("");
    project::print_line(json_manifest ? "📋 Found orv manifest, applying configuration..."
                                      : "📋 Found orv.md (legacy), applying configuration...");
    auto applied = server_discovery::apply_folder_manifest(db, target, name);
    if (applied) {
      project::print_line(json_manifest ? "✅ Successfully applied orv manifest configuration!"
                                        : "✅ Successfully applied orv.md configuration!");
      result.intents = applied->outcome.intents;
      result.intents_source = json_manifest ? "orv manifest" : "orv.md";
      // The reminder is passed on for a JSON manifest only; with orv.md it is ignored even if
      // present.
      if (json_manifest && applied->outcome.reminder_message) {
        project::print_line(
            fmt::format("   💡 Reminder message: {}", *applied->outcome.reminder_message));
        result.reminder_message = applied->outcome.reminder_message;
      }
    } else {
      project::print_line(
          json_manifest
              ? fmt::format("⚠️  Warning: Failed to apply orv manifest: {}",
                            applied.error().message())
              : fmt::format("⚠️  Warning: Failed to parse orv.md file: {}",
                            applied.error().message()));
      project::print_line("   Continuing with installation, but manual configuration may be needed.");
    }
  } else {
    print_configuration_guide(name);
  }
  if (has_package) {
    project::print_line("📦 Installing npm dependencies...");
    // "install" goes after whatever words npm_command already supplies, and the working folder is
    // the clone, so npm reads the package.json found there.
    auto npm = npm_command();
    npm.argv.push_back("install");
    npm.cwd = target;
    auto out = run_limited(std::move(npm), install_limit());
    if (!out) return fail(out.error());
    if (!out->status.success())
      return fail(fmt::format("npm install failed: {}", channel::utf8_lossy(out->err)));
  }
  // This has to follow npm install, because a package's own install scripts may build files that
  // detection looks for, such as dist/index.js.
  auto launch = detect_server_command(target);
  if (!launch) return fail(launch.error());
  result.command = launch->command;
  result.args = launch->args;
  return result;
}

}  // namespace orv::server_install
