// Context messages for failed file, database and web steps, so that every
// module names its failures in the same words. The message becomes the
// outermost text of the error; the original failure stays beneath it as the
// cause. Usage:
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

std::string writing(const Path& path);                // writing a text file
std::string read(const Path& path);                   // reading a TOML file
std::string parse_toml(const Path& path);             // parsing that TOML text
std::string write(const Path& path);                  // writing a merged TOML file back
std::string opening(const Path& path);                // opening a database
std::string open(const Path& path);                   // opening the board database
std::string open_gateway_db_rw(const Path& path);     // opening gateway.db for writing
std::string read_hosts_toml(const Path& path);        // reading hosts.toml
std::string parse_hosts_toml(const Path& path);       // parsing hosts.toml
std::string cannot_read(const Path& path);            // reading a client configuration
std::string not_valid_json(const Path& path);         // parsing a client configuration as JSON
std::string not_valid_yaml(const Path& path);         // parsing a YAML client configuration
std::string cannot_write(const Path& path);           // writing a client configuration or backup
std::string cannot_read_manifest(const Path& dir);    // reading a backup's manifest.json
std::string invalid_manifest(const Path& dir);        // parsing that manifest
std::string stage_restore(const Path& path);          // copying a database file into place
std::string stage_restore_binary(const Path& path);   // copying an executable into place
std::string rename_into_place(const Path& path);      // the final rename of a restored file
std::string read_for_sha256(const Path& path);        // reading a file to hash it
std::string read_golden_file(const Path& path);       // reading the inject-bench golden file
std::string golden_file_not_found(const Path& path);  // reading the retrieval-bench golden file
std::string scan_root_missing(const Path& path);      // the folder given to `mem scan`
std::string post(std::string_view url);               // sending a request to a lens endpoint

// The routing-feedback store's failure: a new error built from the database
// error's text, with no cause of its own.
Error routing_feedback_store_failed(std::string_view db_error_text);

}  // namespace orv::errctx
