// Wording of the cold-path errors.
#include "cli/cold_errors.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orv::cli {

// Formats each failure into a single Error message, with paths passed through util::path_text
// first. The two file errors differ only in "reading" against "read", so swapping them changes the
// text users see.
Error reading_failed(const std::filesystem::path& path, std::string_view reason) {
  return Error(fmt::format("reading {}: {}", util::path_text(path), reason));
}
Error read_failed(const std::filesystem::path& path, std::string_view reason) {
  return Error(fmt::format("read {}: {}", util::path_text(path), reason));
}
Error stdin_not_json(std::string_view reason) {
  return Error(fmt::format("Failed to parse stdin as JSON: {}", reason));
}
Error unknown_client(std::string_view name) {
  return Error(fmt::format("unknown client '{}'", name));
}

}  // namespace orv::cli
