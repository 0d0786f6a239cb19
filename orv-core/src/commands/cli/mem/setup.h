// `mem setup` and `bootstrap`: the hook settings that connect Claude Code to
// orv (three hooks running orv-hook-bin, merged into the person's
// .claude/settings.json), the editor extension install, and the seeding of a
// workspace folder with its memory.toml.
//
// The text builders are pure; the rest reads and writes the file system and
// prints to standard output. Safe from one thread at a time per folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

struct SetupOptions {
  // Seed this workspace folder instead of writing the hook settings.
  std::optional<std::filesystem::path> workspace;
  bool global = false;  // the home folder's .claude/ instead of the working folder's
  bool vscode = false;  // also install the assistant's editor extension
};

// `text` made safe between double quotes of a POSIX shell: `\`, `"`, `$` and
// "`" each get a backslash before them; everything else stays as it is.
std::string shell_double_quote_escaped(std::string_view text);

// The shell fragment every hook command starts with: enter `install_root`,
// check that ./orv-hook-bin is executable there, and otherwise print a
// one-line hint (ending "mem setup", plus " --global" when `global`) on
// standard error and end with 0, so the assistant is never blocked.
std::string hook_command_prefix(std::string_view install_root, bool global);

// The settings text written to `file_name` (named in refusals): `existing`
// (the file's current text, none when there is no file) with every hook
// entry that runs orv-hook-bin replaced by the three orv hooks, everything
// else kept. Pretty-printed, two-space indentation, members in ascending
// byte order, no final newline. Fails, naming the file, when `existing` is
// not a JSON object or its "hooks" are not an object of arrays.
Result<std::string> merge_hook_settings(const std::optional<std::string>& existing,
                                        std::string_view install_root, bool global,
                                        std::string_view file_name);

// The commented default memory.toml that seeding writes.
std::string_view default_memory_toml();

// Creates `folder` and its memory/ subfolder (with parents; a missing `.orv`
// parent is made owner-only) and writes each seed file that is not there
// yet. Returns the number of files written, or the first error.
Result<std::size_t> seed_workspace(const std::filesystem::path& folder);

// `mem setup`: with a workspace folder, creates and seeds it ("Workspace
// ready: …"); without one, merges the hook settings into
// <base>/.claude/settings.json ("Wrote … with orv memory hooks"), the base
// being the working folder or, with `global`, the home folder. The hooks
// enter `install_root`.
Status setup(const SetupOptions& options, const std::filesystem::path& install_root);

// `bootstrap`: seeds `folder` and reports what it created.
Status seed_templates(const std::filesystem::path& folder);

// Runs `code --install-extension anthropic.claude-code`, waiting at most
// `limit` before ending it; whether it starts, and how it ends, is ignored.
void install_editor_extension(std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace orv::cli::mem
