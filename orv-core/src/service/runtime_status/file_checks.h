// The state of the files a status report names: whether each is there and
// can be read. Reads file metadata and opens files; thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orv::runtime_status {

struct FileCheck {
  std::string name;
  std::string status;  // "ok", "missing" or "unreadable"
  friend bool operator==(const FileCheck&, const FileCheck&) = default;
};

// Opens the file at the path for reading and closes it at once; true when
// the open succeeded.
using OpenForReading = std::function<bool(const std::filesystem::path&)>;

// For each name in order, folder/name: "missing" when its metadata cannot be
// read, else "unreadable" when it cannot be opened for reading, else "ok".
// Every file-system error becomes one of the two words.
std::vector<FileCheck> file_checks(const std::filesystem::path& folder,
                                   std::span<const std::string> names);

// The same with the open step given: the seam through which a test makes an
// existing file unreadable (mode bits do not stop a process run as root).
std::vector<FileCheck> file_checks(const std::filesystem::path& folder,
                                   std::span<const std::string> names,
                                   const OpenForReading& open_for_reading);

}  // namespace orv::runtime_status
