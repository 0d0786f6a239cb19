// A fresh folder under the system's temporary folder that only its owner may
// enter (0700), removed with everything in it when it goes out of scope;
// links inside are removed, never followed.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace orv::util {

class ScratchFolder {
 public:
  // Makes "<temp>/<prefix>XXXXXX"; a failure names the system's reason.
  static Result<ScratchFolder> make(std::string_view prefix);

  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace orv::util
