// Whole-file reads. Plain read(2) underneath: /proc files of a process that
// exits mid-read, and folders opened by mistake, fail as values rather than
// as stream exceptions.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::util {

// The file's bytes; the error text is the system's ("No such file or
// directory").
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace orv::util
