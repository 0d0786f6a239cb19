// The hook program's shared pieces: its error value, the diagnostic switch,
// and the small file and text routines its commands use.
//
// orv-hook links nothing but the channel layer and a JSON library, so these
// stand on the C++ and POSIX libraries alone. Single-threaded use.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "channel/utf8.h"

namespace orv::hook {

// A command's outcome: nothing, or the text of what went wrong. The program
// shows it only under DEBUG and exits 0 either way.
using Status = std::expected<void, std::string>;

// DEBUG present in the environment, with any value (the empty one too).
bool debug_on();
// Writes `line` and a line feed to standard error in one write; a failure
// is ignored.
void stderr_line(std::string_view line);
// stderr_line(line) when debug_on().
void debug_line(std::string_view line);

// "<system message> (os error N)" for an errno value.
std::string os_error_text(int code);

// Writes all of `text` to standard output, again after an interruption;
// the error text of a failed or short write (a reader that has gone away
// included: that is an error here, never SIGPIPE).
Status write_stdout(std::string_view text);

// The current folder, or the error text of the failed look-up.
std::expected<std::filesystem::path, std::string> current_folder();

// UTF-8 routines of the channel layer, named here for the commands.
using channel::first_scalars;
using channel::is_utf8;
using channel::utf8_lossy;

// Creates `dir` and its missing parents, each new folder with mode 0700.
// False when `dir` is still not a folder afterwards.
bool make_private_dirs(const std::filesystem::path& dir);

// Appends `text` and a line feed to `path` in one write, creating the file
// (mode 0600, never through a link) but not its folder. Failures are
// ignored.
void append_line(const std::filesystem::path& path, std::string_view text);

}  // namespace orv::hook
