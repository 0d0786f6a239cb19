// A folder of this run alone in the system's temporary folder: made with
// mkdtemp (a fresh name, mode 0700, never an entry that was there before,
// link or folder) and removed with everything in it when the owner goes out
// of scope, links inside removed, never followed. For staging what a skill
// command fetches or merges. One owner; not shared between threads.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::skill_commands {

class PrivateTempFolder {
 public:
  // A new folder "<prefix>XXXXXX" in the temporary folder (TMPDIR, else
  // /tmp). Error: "create a private folder in {}: {}" (the temporary folder,
  // the system's reason).
  static Result<PrivateTempFolder> create(std::string_view prefix);

  PrivateTempFolder(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder& operator=(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;  // empty once removed or moved from
};

// The system's temporary folder: TMPDIR when set, else /tmp.
std::filesystem::path temp_folder();

}  // namespace orv::skill_commands
