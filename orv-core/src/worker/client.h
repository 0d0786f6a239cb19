// The client side of the warm worker's line protocol: one request line to
// `<folder>/.orv/worker.sock`, one reply line back.
//
// The exchange is bounded: a worker that takes the request and never
// answers ends the exchange after the given limit. Whether the worker could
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

// The worker's answer to one request. A `code` of 0 means success with the
// tool's output in `stdout_text`; otherwise `stderr_text` holds the reason.
struct WorkerReply {
  std::string stdout_text;
  std::string stderr_text;
  long long code = 0;
};

// Error code of a failure before the request was sent (no socket, nobody
// listening, refused): the caller may take another road.
inline constexpr int kWorkerUnreachable = 1;
// Error code of a failure after the request was sent (no answer within the
// limit, the line could not be read or parsed): the request may have run.
inline constexpr int kWorkerNoAnswer = 2;

// The socket of the project folder's worker.
std::filesystem::path worker_socket_path(const std::filesystem::path& folder);

// Sends `request` (a line break added when missing) to the worker of
// `folder`, reads one reply line and parses it. Fails with code
// kWorkerUnreachable when the connection cannot be made, and with
// kWorkerNoAnswer when no complete reply arrives within `limit` ("no answer
// within {} seconds") or the reply is not a reply object.
Result<WorkerReply> send_request(const std::filesystem::path& folder, std::string_view request,
                                 std::chrono::milliseconds limit);

}  // namespace orv::worker
