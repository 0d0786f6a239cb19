// A loaded ONNX Runtime shared library and its C API table.
//
// The library is opened with dlopen from a path the caller chooses (callers
// read ORT_DYLIB_PATH; this layer reads no settings) and is never closed:
// the runtime keeps threads and process-wide state that do not survive an
// unload. Opening the same path again returns the same Library. A Library is
// immutable and safe to use from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

struct OrtStatus;

namespace orv::ort {

namespace c {
struct Api;
struct ApiBase;
}  // namespace c

class Library {
 public:
  // Opens the library at `path` (once per process and path) and binds the
  // API of version 31. Fails with the loader's message when the file cannot
  // be loaded, and when the library lacks the entry point or that version.
  static Result<const Library*> open(const std::filesystem::path& path);

  // The runtime's own version text, such as "1.31.1".
  std::string version() const;
  const c::Api& api() const { return *api_; }
  const c::ApiBase& base() const { return *base_; }
  const std::filesystem::path& path() const { return path_; }

  Library(std::filesystem::path path, const c::ApiBase* base, const c::Api* api)
      : path_(std::move(path)), base_(base), api_(api) {}

 private:
  std::filesystem::path path_;
  const c::ApiBase* base_;
  const c::Api* api_;
};

// A status returned by the runtime as a Result: success for null, else an
// Error with the runtime's message and error code. Releases the status.
Status check(const c::Api& api, OrtStatus* status);

}  // namespace orv::ort
