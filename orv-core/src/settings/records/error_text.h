// The error texts of a backup: reading its manifest (backup_entry.h holds the
// manifest's entries), hashing its files and putting restored files in place.
// Each is a context message: the failure it wraps stays beneath it as the
// cause (see util/errctx.h). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::records {

// Reading a backup's manifest.json.
std::string cannot_read_manifest(const std::filesystem::path& dir);
// Parsing that manifest.
std::string invalid_manifest(const std::filesystem::path& dir);
// Copying a database file into place.
std::string stage_restore(const std::filesystem::path& path);
// Copying an executable into place.
std::string stage_restore_binary(const std::filesystem::path& path);
// The final rename of a restored file.
std::string rename_into_place(const std::filesystem::path& path);
// Reading a file to hash it.
std::string read_for_sha256(const std::filesystem::path& path);

}  // namespace orv::records
