// Whole-file reads and the touch of a file. Plain read(2) underneath: /proc
// files of a process that exits mid-read, and folders opened by mistake,
// fail as values rather than as stream exceptions.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::util {

// The file's bytes; the error text is the system's ("No such file or
// directory").
Result<std::string> read_file(const std::filesystem::path& path);

// Sets the last-modified time of an existing file to now. Never creates,
// truncates or reports anything: a missing or unwritable file stays as it is.
void touch(const std::filesystem::path& path);

}  // namespace orv::util
