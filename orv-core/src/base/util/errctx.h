// Context messages for failed file, database and web steps, so that every
// module names its generic failures in the same words. The message becomes
// the outermost text of the error; the original failure stays beneath it as
// the cause. A module's own texts (naming its files or its steps) sit in that
// module, most often in its `error_text.h`. Usage:
//
//   auto text = errctx::with_context(read_text(p), [&] { return errctx::read(p); });
//
// All functions are pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace orv::errctx {

// Passes a success through untouched; on failure returns the error wrapped in
// `message()`, which is only called then.
template <class T, class F>
Result<T> with_context(Result<T> result, F&& message) {
  if (result.has_value()) return result;
  return std::unexpected<Error>(result.error().context(std::forward<F>(message)()));
}

using Path = std::filesystem::path;

std::string writing(const Path& path);       // "writing {}": writing a text file
std::string read(const Path& path);          // "read {}": reading a file
std::string parse_toml(const Path& path);    // "parse TOML {}": parsing the TOML text read
std::string write(const Path& path);         // "write {}": writing a file back
std::string opening(const Path& path);       // "opening {}": opening a database
std::string open(const Path& path);          // "open {}": opening a file or database
std::string cannot_read(const Path& path);   // "cannot read {}"
std::string cannot_write(const Path& path);  // "cannot write {}"
std::string post(std::string_view url);      // "POST {}": sending a request

}  // namespace orv::errctx
