// Writing client configuration files and their backups.
//
// Every write goes through util::write_file_atomically (a temporary file in
// the target's folder, flushed and renamed over the target), so an assistant
// reading its configuration sees the old file or the new one. The temporary file gets its final mode
// before any byte is written, so a file that holds a token is never
// readable by others, not even for a moment. No state; safe to call from
// several threads (temporary names are unique per call).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::mcp_install {

// Backups kept per configuration file; older ones are removed.
inline constexpr std::size_t kBackupsKept = 5;

// Replaces `path` with `bytes`. `mode` given: the new file has exactly that
// mode; none: an existing target's mode is kept, a new file gets 0666 less
// the umask. The folder must exist. Fails with the system's reason.
Status write_config_file(const std::filesystem::path& path, std::string_view bytes,
                         std::optional<unsigned> mode = std::nullopt);

// Copies the configuration at `config` to
// <working>/.orv/backups/<file name>.<stamp>.bak (stamp: the person's local
// time "%Y%m%d-%H%M%S"; a backup of the same name is replaced), with the
// mode of the source, then removes all but the newest five backups of that
// file name. Nothing when `config` does not exist.
Result<std::optional<std::filesystem::path>> backup_config(const std::filesystem::path& config,
                                                           const std::filesystem::path& working);

}  // namespace orv::mcp_install
