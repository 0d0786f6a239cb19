// Loading KEY=VALUE settings from .env files into the process environment.
//
// Changes the process-wide environment: call during start-up, before other
// threads read it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::dotenv {

// The KEY=VALUE assignments of .env text, in file order. Blank lines and
// lines starting with "#" are skipped, as are lines without "=" or with an
// empty or blank-holding key. A leading "export " is dropped; key and value
// are trimmed. A value in matching single or double quotes loses them (text
// after the closing quote is ignored); inside double quotes "\n", "\"" and
// "\\" are escapes. An unquoted value ends before an inline " #" comment.
// Takes time linear in the size of `text`.
std::vector<std::pair<std::string, std::string>> parse(std::string_view text);

// The largest .env file read: 4 MiB.
inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// The bytes of the .env file at `path`. Fails when it is missing or
// unreadable (the system's text), when it is not a regular file once links
// are followed ("not a regular file": a FIFO or a device is never read from,
// so it can neither block nor flood the process), or when it holds more than
// kMaxFileBytes ("larger than 4 MiB"), which also gives one warning on
// standard error, the first time this process meets that file.
Result<std::string> read_text(const std::filesystem::path& path);

// Sets each assignment of the file (read by read_text) whose variable is not
// set yet, so the first of several assignments to one variable wins; with
// `override_existing` every assignment is applied and the last one wins.
// Values holding a NUL byte are passed over. A file that is not read changes
// nothing. Returns the number of assignments applied. Takes time linear in
// the sizes of the file and the environment.
std::size_t load_file(const std::filesystem::path& path, bool override_existing = false);

// The nearest folder at or above `start_folder` (made absolute, not
// resolved) that holds a ".env" file and for which `accept(folder)` is true;
// an empty `accept` accepts every folder.
std::optional<std::filesystem::path> find_upwards(
    const std::filesystem::path& start_folder,
    const std::function<bool(const std::filesystem::path&)>& accept);

}  // namespace orv::dotenv
