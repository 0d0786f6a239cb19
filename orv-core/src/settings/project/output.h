// Writing a command's report to standard output.
//
// Standard output is written one line at a time under a lock. A reader that
// has gone away (a closed pipe, as in `orv-core list | head -0`) ends the
// process at once with exit code 0: the command did its work and nobody is
// left to read the rest. Other write errors are ignored.
#pragma once

#include <string_view>

namespace orv::project {

// Writes `text` and a line end.
void print_line(std::string_view text);
// Writes `text` as it is.
void print_text(std::string_view text);
// Flushes standard output; a closed pipe ends the process with 0 here too.
void flush_stdout();

// Writes `text` to standard error (unbuffered, errors ignored).
void print_error_text(std::string_view text);

}  // namespace orv::project
