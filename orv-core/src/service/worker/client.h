// The client side of the warm worker's line protocol: one request line to
// `<folder>/.orv/worker.sock`, one reply line back.
//
// The exchange is bounded: a worker that takes the request and never
// answers ends the exchange after the caller's limit, or without one after
// the worker's own limit for that request plus a margin. The connect is one
// non-blocking attempt (a worker whose backlog is full fails at once, "would
// block"). Whether the worker could
// be reached at all is kept apart from a failure after the request was sent,
// since a caller may only try another road when the request never left.
// Stateless and thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::worker {

// The worker's answer to one request: "stdout" and "stderr" (empty when
// absent or not a text) and "code" (a JSON integer within signed 64 bits cut
// to its low 32 bits; 1 when absent, a fraction, a text or out of range).
// A `code` of 0 means success with the output in `stdout_text`; otherwise
// `stderr_text` holds the reason.
struct WorkerReply {
  std::string stdout_text;
  std::string stderr_text;
  int code = 1;
  friend bool operator==(const WorkerReply&, const WorkerReply&) = default;
};

// Reads a reply line; the parser's message when it is not JSON.
Result<WorkerReply> parse_worker_reply(std::string_view line);

// Error code of a failure before the request was sent (no socket, nobody
// listening, refused): the caller may take another road.
inline constexpr int kWorkerUnreachable = 1;
// Error code of a failure after the request was sent (no answer within the
// limit, the line could not be read or parsed): the request may have run.
inline constexpr int kWorkerNoAnswer = 2;

// The socket of the project folder's worker.
std::filesystem::path worker_socket_path(const std::filesystem::path& folder);

// Sends `request` (trimmed, with one line feed) to the worker of `folder`,
// reads one reply line and parses it. Fails with code kWorkerUnreachable
// when the connection cannot be made, and with kWorkerNoAnswer when no
// reply arrives within `limit` ("no answer within {} seconds"), the
// connection breaks or the reply is not JSON.
Result<WorkerReply> send_request(const std::filesystem::path& folder, std::string_view request,
                                 std::chrono::milliseconds limit);

// The same, waiting as long as the worker gives this request
// (worker::dispatch_limit_of_line) plus 5 s before "no answer within {}
// seconds": the worker answers by then with its own timeout reply.
Result<WorkerReply> send_request(const std::filesystem::path& folder, std::string_view request);

}  // namespace orv::worker
