// Reading all of standard input without waiting on it forever.
//
// The read runs on a detached thread of its own. When the caller stops
// waiting, that thread stays blocked on standard input until the input
// closes or the process ends; the process never waits for it.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "util/error.h"

namespace orv::cli {

// Reads standard input to its end and sends the whole text, or the read
// error, on `channel`. Input that is not valid UTF-8 is a read error.
void stdin_reader_thread(std::promise<Result<std::string>> channel);

// Standard input as text, waiting at most `limit` for it to end; empty text
// on time-out or a read error.
std::string read_stdin_with_limit(std::chrono::milliseconds limit);

}  // namespace orv::cli
