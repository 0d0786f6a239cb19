// Where the person is working: the folder, the project it belongs to and
// the checked-out branch. Detection reads a few files and never runs git;
// thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::brain {

struct Presence {
  std::string cwd;
  std::optional<std::string> project_name;
  // "Debugging", "Testing" or "Feature" once intent is detected; not yet.
  std::optional<std::string> activity_type;
  std::optional<std::string> git_branch;

  // Fails when `working_folder` is not an existing folder.
  static Result<Presence> detect(const std::filesystem::path& working_folder);

  friend bool operator==(const Presence&, const Presence&) = default;
};

}  // namespace orv::brain
