// Where the person is working: the folder, its name as the project, the
// branch checked out there and the kind of work the branch name suggests.
// Detection reads the repository's files as git would find them and never
// starts a process, so it never waits on one; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::brain {

struct Presence {
  // The folder examined, as text.
  std::string cwd;
  // The folder's last path component; for a path without one (the root),
  // "unknown" when a branch value is present and absent otherwise.
  std::optional<std::string> project_name;
  // "Debugging" (the branch names a bug or fix), "Testing" or "Feature";
  // absent without a branch or when the name suggests none of them.
  std::optional<std::string> activity_type;
  // The checked-out branch as `git rev-parse --abbrev-ref HEAD` names it
  // ("HEAD" for a detached head); the empty text when git is not installed;
  // absent outside a repository and on a branch without commits.
  std::optional<std::string> git_branch;

  // Fails only when `working_folder` is not an existing folder; everything
  // else it cannot find leaves its field absent.
  static Result<Presence> detect(const std::filesystem::path& working_folder);

  friend bool operator==(const Presence&, const Presence&) = default;
};

// The activity a branch name suggests: lower-cased, "bug" or "fix" is
// "Debugging", then "test" is "Testing", then "feat" is "Feature".
std::optional<std::string> activity_of_branch(std::string_view branch);

}  // namespace orv::brain
