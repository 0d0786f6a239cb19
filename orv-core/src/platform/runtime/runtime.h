// The process-wide asynchronous runtime: one I/O context with timers and
// signals, run by one worker thread per processor core.
//
// The threads start on first use, so a command that posts no asynchronous
// work (`version`, `--help`, `migrate`: the safety nets have a thread of
// their own) pays nothing for them. Thread-safe.
#pragma once

namespace asio {
class io_context;
}

namespace orv::runtime {

asio::io_context& io();

// Stops the context and joins its threads; safe to call when never started.
void shutdown();

}  // namespace orv::runtime
