// The temporary folder of the tests: every test that needs files makes its
// folder here, so that each run gets a fresh, private one and leaves nothing
// behind. Needs nothing of the program, so tests of every layer can use it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

// A fresh folder under the system's temporary folder, removed on destruction,
// after ending any orv worker still running in it (or below it).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;
  // Every entry below the folder, relative, sorted.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when missing.
std::string read_file(const std::filesystem::path& path);

}  // namespace orv::testing
