// The size limits of an import, shared by every importer: bytes per file or
// archive entry, bytes unpacked per export, entries per archive, each read
// from the environment, and the messages that name them. Bytes are counted
// as they are read or inflated; sizes a file or archive declares are not
// trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::memory::import {

inline constexpr std::uint64_t kDefaultMaxFileBytes = 268435456;    // 256 MiB
inline constexpr std::uint64_t kDefaultMaxTotalBytes = 2147483648;  // 2 GiB
inline constexpr std::uint64_t kDefaultMaxEntries = 100000;

struct ImportLimits {
  std::uint64_t max_file_bytes = kDefaultMaxFileBytes;    // ORV_IMPORT_MAX_FILE_BYTES
  std::uint64_t max_total_bytes = kDefaultMaxTotalBytes;  // ORV_IMPORT_MAX_TOTAL_BYTES
  std::uint64_t max_entries = kDefaultMaxEntries;         // ORV_IMPORT_MAX_ENTRIES
  friend bool operator==(const ImportLimits&, const ImportLimits&) = default;
};

// The three variables read as unsigned decimals (a leading "+" accepted);
// unset, empty, non-numeric or overflowing gives the default.
ImportLimits import_limits_from_env();

// The warning for an optional file over the limit, which is skipped:
// "{name}:0 — over the {max} byte import limit, skipped (raise
// ORV_IMPORT_MAX_FILE_BYTES)".
std::string oversized_skip_warning(std::string_view name, std::uint64_t max);

// The error for a file the import cannot do without: "{name} is over the
// {max} byte import limit (raise ORV_IMPORT_MAX_FILE_BYTES)".
Error oversized_file_error(std::string_view name, std::uint64_t max);

// "{path}: more than {max} bytes unpacked (raise ORV_IMPORT_MAX_TOTAL_BYTES)".
Error total_bytes_error(std::string_view path, std::uint64_t max);

// "{path} holds more than {max} entries (raise ORV_IMPORT_MAX_ENTRIES)".
Error entry_count_error(std::string_view path, std::uint64_t max);

// The bytes of a file, read to at most `max` bytes: nothing when the file
// holds more (it is never read past max + 1 bytes); the system's reason when
// it cannot be opened or read.
Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path, std::uint64_t max);

}  // namespace orv::memory::import
