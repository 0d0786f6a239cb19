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

namespace orv::dotenv {

// The KEY=VALUE assignments of .env text, in file order. Blank lines and
// lines starting with "#" are skipped, as are lines without "=" or with an
// empty or blank-holding key. A leading "export " is dropped; key and value
// are trimmed. A value in matching single or double quotes loses them (text
// after the closing quote is ignored); inside double quotes "\n", "\"" and
// "\\" are escapes. An unquoted value ends before an inline " #" comment.
std::vector<std::pair<std::string, std::string>> parse(std::string_view text);

// Sets each assignment of the file whose variable is not set yet (every one
// when `override_existing`). A missing or unreadable file changes nothing.
// Returns the number of variables set.
std::size_t load_file(const std::filesystem::path& path, bool override_existing = false);

// The nearest folder at or above `start_folder` (made absolute, not
// resolved) that holds a ".env" file and for which `accept(folder)` is true;
// an empty `accept` accepts every folder.
std::optional<std::filesystem::path> find_upwards(
    const std::filesystem::path& start_folder,
    const std::function<bool(const std::filesystem::path&)>& accept);

}  // namespace orv::dotenv
