// Error values of the rarely taken paths of the start-up code, each one
// message built from its arguments (the reason is part of the message, not
// a cause beneath it). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::cli {

Error reading_failed(const std::filesystem::path& path, std::string_view reason);  // "reading {}: {}"
Error read_failed(const std::filesystem::path& path, std::string_view reason);     // "read {}: {}"
Error stdin_not_json(std::string_view reason);  // "Failed to parse stdin as JSON: {}"
Error unknown_client(std::string_view name);    // "unknown client '{}'"

}  // namespace orv::cli
