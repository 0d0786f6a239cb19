// Reading the assistant's event from standard input without ever waiting
// longer than a command allows: an assistant may leave its end of the pipe
// open.
#pragma once

#include <cstdint>
#include <string>

namespace orv::hook {

// The bytes of standard input up to its end, when the end comes within
// `limit_ms`; empty otherwise (also when standard input is closed or not
// connected). A helper thread does the reading and is left behind when the
// limit passes, so the process may end while it still waits.
std::string read_stdin_limited(std::uint16_t limit_ms);

}  // namespace orv::hook
