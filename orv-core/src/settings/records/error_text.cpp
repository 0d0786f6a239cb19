// The wording of this module's context messages.
#include "records/error_text.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orv::records {

// Builds each message by joining fixed words to the path as util::path_text renders it; no
// function here touches the file system. The two manifest messages expect the backup's directory
// and add the name manifest.json themselves, while the others expect the path of the file
// concerned.
std::string cannot_read_manifest(const std::filesystem::path& dir) {
  return "cannot read manifest.json in " + util::path_text(dir);
}

std::string invalid_manifest(const std::filesystem::path& dir) {
  return "invalid manifest.json in " + util::path_text(dir);
}

std::string stage_restore(const std::filesystem::path& path) {
  return "failed to stage restore of " + util::path_text(path);
}

std::string stage_restore_binary(const std::filesystem::path& path) {
  return "failed to stage restore of binary " + util::path_text(path);
}

std::string rename_into_place(const std::filesystem::path& path) {
  return fmt::format("failed to rename {} into place", util::path_text(path));
}

std::string read_for_sha256(const std::filesystem::path& path) {
  return "failed to read for SHA256: " + util::path_text(path);
}

}  // namespace orv::records
