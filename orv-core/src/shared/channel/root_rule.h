// The rule that names a run's project folder, and the ignore file of the
// project's state folder. orv-core and orv-hook both apply it, so a hook
// started anywhere in a project talks to the daemon of the same folder whose
// databases the commands open.
//
// The rule itself is a pure function of its inputs; `current_root_inputs`
// reads them from the process. Stateless and thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::channel {

// The name of a project's core database: a root marker here, and the file
// db/core_path opens (the one spelling of it in the program).
inline constexpr std::string_view kCoreDbFileName = "orv-core.db";

// True when `folder` holds a project marker: an entry `orv-core.exe`, a
// folder `.orv`, an entry `orv-core.db` or a folder `.node`. A file named
// `orv-core` is no marker: every build folder holds one. An empty path is
// never a project root.
bool is_project_root(const std::filesystem::path& folder);

// True when the folder holds what only an install keeps beside its
// programs: an entry `orv-core.db` or a folder `.orv`.
bool is_install_folder(const std::filesystem::path& folder);

// True when the folder holds installed servers beside what marks an install
// of the programs: a folder `MCP-servers` and either an entry
// `orv-core.exe` or a folder `.orv`.
bool holds_installed_servers(const std::filesystem::path& folder);

// What the rule looks at.
struct RootInputs {
  std::optional<std::string> setting;  // ORV_PROJECT_PATH as read; nothing when unset
  std::filesystem::path program;       // the running program; empty when unknown
  std::filesystem::path working;       // the working folder; empty when unreadable
  std::filesystem::path home;          // the home folder; empty when unknown
};

// The inputs of this process: ORV_PROJECT_PATH, /proc/self/exe, the working
// folder and HOME.
RootInputs current_root_inputs();

struct RootFinding {
  enum class Source {
    Setting,        // ORV_PROJECT_PATH names a folder
    Install,        // the program's folder is an install
    Walk,           // the nearest marked folder at or above the working folder
    WorkingFolder,  // nothing marked: the working folder (or "." when unreadable)
  };
  std::filesystem::path root;
  Source source = Source::WorkingFolder;
  std::string setting;           // the trimmed setting, when one was given
  bool setting_ignored = false;  // a setting was given but names no folder
  bool setting_unmarked = false; // the named folder has no marker yet
};

// ORV_PROJECT_PATH (trimmed; blank counts as unset) when it names a folder;
// else the program's folder when it is an install; else the nearest project
// root walking up from the working folder, examining at most 13 folders and
// never the home folder or a file-system root; else the working folder.
RootFinding find_project_root(const RootInputs& inputs);

// Writes `<state_folder>/.gitignore` holding "*", so that nothing under the
// folder (tokens, keys, logs) is one `git add .` away from a commit. Never
// replaces an entry of that name. Meant for the program that has just
// created the folder; failures are ignored.
void write_state_folder_ignore(const std::filesystem::path& state_folder);

}  // namespace orv::channel
