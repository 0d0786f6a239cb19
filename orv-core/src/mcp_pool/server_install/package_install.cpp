// Installs from instructions and from registry package data; see
// package_install.h.
#include "server_install/package_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "project/output.h"
#include "records/registry_package.h"
#include "server_discovery/install_hints.h"
#include "server_install/child_run.h"
#include "server_install/node_programs.h"
#include "server_install/npm_folder.h"
#include "util/text.h"

namespace orv::server_install {

namespace {

// Matching is exact and case-sensitive. The size must equal the number of entries: a larger one
// would leave empty views at the end, and an empty manager name would then count as runnable.
constexpr std::array<std::string_view, 9> kRunnableManagers = {
    "npm", "npx", "pip", "pip3", "uvx", "cargo", "go", "docker", "brew"};

// For printed lines and messages only: words that hold spaces are not quoted, so the result must
// not be used as a command. Programs get their arguments as separate words through command_for.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// For npm and npx, node_program supplies the spawn options, and whatever argv it set stays in
// front of `args`. Other programs start from default options.
process::SpawnOptions command_for(const std::string& program,
                                  const std::vector<std::string>& args) {
  process::SpawnOptions options =
      (program == "npm" || program == "npx") ? node_program(program) : process::SpawnOptions{};
  // The first word of argv is the program, so it has to be in place before the arguments are
  // appended.
  if (options.argv.empty()) options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

// Prints the command, runs it under install_limit and keeps its output out of the terminal.
// Without `cwd` the spawn options keep the directory they came with; only the npm run from
// instructions passes one.
Status run_installation(const std::string& program, const std::vector<std::string>& args,
                        const std::optional<std::filesystem::path>& cwd = std::nullopt) {
  project::print_line(fmt::format("📦 Executing installation: {} {}", program, join(args)));
  auto command = command_for(program, args);
  if (cwd) command.cwd = *cwd;
  auto out = run_limited(std::move(command), install_limit());
  // Two separate failures: here the run itself gave no result, below the program ended without
  // success and its error output becomes the message, made valid UTF-8 first because a program may
  // print any bytes.
  if (!out) return fail(out.error());
  if (!out->status.success())
    return fail(fmt::format("Installation failed: {}", util::to_valid_utf8(out->err)));
  return {};
}

// The run of non-space characters right after the first `phrase` that has
// one, as the instruction patterns read a package.
std::optional<std::string> word_after(std::string_view text, const std::string& phrase) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  // An occurrence followed directly by a space or by the end of the text has no word, so the
  // search goes on one character later. "pip3 install  x" with two spaces therefore gives nothing
  // unless the phrase comes again.
  for (auto at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    auto start = at + phrase.size();
    auto end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (end > start) return std::string(text.substr(start, end - start));
  }
  return std::nullopt;
}

// The program "go install" leaves behind: the last path part of the module
// path, without its version.
std::string go_program(std::string_view spec) {
  spec = spec.substr(0, spec.find('@'));
  auto slash = spec.rfind('/');
  return std::string(slash == std::string_view::npos ? spec : spec.substr(slash + 1));
}

LaunchCommand found(LaunchCommand launch) {
  project::print_line(fmt::format("✅ Found executable: {} {}", launch.command, join(launch.args)));
  return launch;
}

// Text for the refusal message only; this command is not run.
std::string nuget_command(const records::PackageInfo& p) {
  std::string text = "dotnet add package " + p.identifier;
  if (p.version) text += " --version " + *p.version;
  return text;
}

// Answers a Status, so callers that return a LaunchCommand pass its error on through fail().
Status nuget_refusal(std::string_view command) {
  return fail(fmt::format(
      "Manual installation required: `{}` adds the package to the .NET project in the working "
      "folder, so orv "
      "does not run it. Run it in your project, then register the server with 'orv-core connect'.",
      command));
}

}  // namespace

Status check_not_option(std::string_view word, std::string_view what) {
  // Only the first character counts, and an empty word passes.
  if (word.starts_with('-'))
    return fail(fmt::format(
        "Refusing {} '{}': it begins with '-', so a package manager would read it as an option",
        what, word));
  return {};
}

Result<LaunchCommand> install_from_instructions(std::string_view instructions,
                                                const std::filesystem::path& server_folder) {
  project::print_line(fmt::format("🔧 Auto-installing from manual instructions: {}", instructions));
  auto hint = instructions_hint(instructions);
  // This has to come before the runnable_manager check: dotnet is not in that list, and the user
  // would get the general "no recognized package manager" message instead of the command to run by
  // hand.
  if (hint.manager == "dotnet") {
    std::vector<std::string> words{"dotnet"};
    words.insert(words.end(), hint.args.begin(), hint.args.end());
    return fail(nuget_refusal(join(words)).error());
  }
  if (!runnable_manager(hint.manager))
    return fail(
        fmt::format("Cannot auto-install: no recognized package manager found in instructions. Use "
                    "'orv-core connect' to add "
                    "this server manually.\nInstructions: {}",
                    instructions));
  // The last word is taken as the package, so "npm install --global" is refused here, before any
  // folder is made or program started.
  const std::string last = hint.args.empty() ? std::string() : hint.args.back();
  if (auto st = check_not_option(last, "package"); !st) return fail(st.error());
  // Managers other than npm run without the server's folder, and their launch follows from the
  // hint alone.
  if (hint.manager != "npm") {
    if (auto st = run_installation(hint.manager, hint.args); !st) return fail(st.error());
    return found(instructions_launch(hint));
  }
  // The order matters: the folder must exist before its manifest is written, and the manifest must
  // be there before npm runs, or npm would pick a folder above.
  std::error_code ec;
  std::filesystem::create_directories(server_folder, ec);
  if (ec) return fail(fmt::format("creating {}: {}", util::path_text(server_folder), ec.message()));
  if (auto st = ensure_own_manifest(server_folder); !st) return fail(st.error());
  // Taken before npm runs; installed_package compares it with the manifest afterwards, and a later
  // reading would show no change.
  const auto before = manifest_dependencies(server_folder);
  if (auto st = run_installation(hint.manager, hint.args, server_folder); !st) return fail(st.error());
  // What npm put into the folder, when it tells: a global install, or a
  // package without a program, keeps the npx launch.
  if (auto package = installed_package(server_folder, last, before))
    if (auto launch = installed_program(server_folder, *package)) return found(*launch);
  return found(instructions_launch(hint));
}

server_discovery::InstallHint instructions_hint(std::string_view instructions) {
  // The plan and the installation both read instructions through this function, so the command
  // shown is the one that is run.
  auto hint = server_discovery::parse_install_instructions(instructions);
  // The two-word reading of pip3 and brew instructions stops at "install";
  // their package is the word after it, read as the other managers' is.
  if ((hint.manager == "pip3" || hint.manager == "brew") &&
      hint.args == std::vector<std::string>{"install"}) {
    // "brew install some-tool" arrives with the arguments {"install"} and leaves with {"install",
    // "some-tool"}.
    if (auto word = word_after(instructions, hint.manager + " install "))
      hint.args.push_back(*word);
  }
  return hint;
}

bool runnable_manager(std::string_view manager) {
  return std::find(kRunnableManagers.begin(), kRunnableManagers.end(), manager) !=
         kRunnableManagers.end();
}

LaunchCommand instructions_launch(const server_discovery::InstallHint& hint) {
  // With no arguments `last` is empty; back() on an empty vector would be undefined behaviour.
  const std::string last = hint.args.empty() ? std::string() : hint.args.back();
  const auto& m = hint.manager;
  if (m == "go") return {go_program(last), {}};
  if (m == "cargo" || m == "pip" || m == "pip3" || m == "brew") return {last, {}};
  // The fallback for npm: install_from_instructions prefers the program linked in the server's
  // folder and comes here only when it finds none.
  if (m == "npm") return {"npx", {last}};
  return {m, hint.args};
}

Result<LaunchCommand> install_from_package_data(const records::PackageInfo& p) {
  project::print_line(fmt::format("🔧 Auto-installing from structured package data: {} {}",
                                  p.registry_type, p.identifier));
  const std::string& type = p.registry_type;
  if (type == "mcpb")
    return fail(
        fmt::format("MCPB binary packages are not yet supported (package '{}'); install it "
                    "manually and register the resulting "
                    "binary path",
                    p.identifier));
  // Types are compared exactly, so "NPM" or "PyPI" is unsupported. After this check only npm,
  // nuget, pypi and oci remain, which is why the docker lines at the end need no test of their
  // own.
  if (type != "npm" && type != "pypi" && type != "oci" && type != "nuget")
    return fail(fmt::format("Unsupported registry type: {}", type));
  // Both words are checked before the types part ways, so nothing has run when one is refused.
  // This holds for an oci version too, although the docker commands do not use it.
  if (auto st = check_not_option(p.identifier, "package identifier"); !st) return fail(st.error());
  if (p.version)
    if (auto st = check_not_option(*p.version, "version"); !st) return fail(st.error());

  // Declared arguments follow the program the registry type fixes; a
  // positional one is never taken as the program itself.
  const auto declared = server_discovery::package_argument_args(p);
  auto with_declared = [&](LaunchCommand launch) {
    launch.args.insert(launch.args.end(), declared.begin(), declared.end());
    return launch;
  };
  if (type == "npm") {
    // An empty version counts as none; otherwise the spec would end in a bare "@".
    const std::string spec =
        p.version && !p.version->empty() ? p.identifier + "@" + *p.version : p.identifier;
    // Returned without found(), since nothing was installed or looked up: npx fetches the package
    // when the server starts.
    return with_declared({"npx", npx_args(spec)});
  }
  if (type == "nuget") return fail(nuget_refusal(nuget_command(p)).error());
  if (type == "pypi") {
    if (auto st = run_installation(
            "pip", {"install", p.identifier + server_discovery::pip_version_spec(p.version)});
        !st)
      return fail(st.error());
    // The launch uses the package's own name as the command, followed by the declared arguments;
    // the version goes only to pip.
    return found(with_declared({p.identifier, {}}));
  }
  if (auto st = run_installation("docker", {"pull", p.identifier}); !st) return fail(st.error());
  return found(with_declared({"docker", {"run", "--rm", "-i", p.identifier}}));
}

}  // namespace orv::server_install
