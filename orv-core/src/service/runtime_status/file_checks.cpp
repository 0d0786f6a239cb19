// Checking that named files exist and open for reading.
#include "runtime_status/file_checks.h"

#include <fstream>
#include <system_error>

namespace orv::runtime_status {
namespace fs = std::filesystem;

std::vector<FileCheck> file_checks(const fs::path& folder, std::span<const std::string> names) {
  // The stream closes the file when the lambda returns; nothing is read from it.
  return file_checks(folder, names, [](const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return file.is_open();
  });
}

std::vector<FileCheck> file_checks(const fs::path& folder, std::span<const std::string> names,
                                   const OpenForReading& open_for_reading) {
  std::vector<FileCheck> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    // An absolute name would replace the folder, as operator/ does for paths.
    const fs::path path = folder / name;
    std::error_code ec;
    (void)fs::status(path, ec);
    // status follows links, so a dangling link is "missing" like an absent file. The open step
    // runs only once the metadata could be read.
    const char* status = ec ? "missing" : open_for_reading(path) ? "ok" : "unreadable";
    out.push_back({name, status});
  }
  return out;
}

}  // namespace orv::runtime_status
