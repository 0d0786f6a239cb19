// The worker's side of one connection: one request line read, run through
// the command set under the request's time limit, one reply line written.
// A timeout or a failed command is answered by the dispatcher itself; a
// second line on the connection is never read. Also the worker's line
// server's service.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "cli/worker/context.h"
#include "line_server/line_server.h"

namespace orv::worker {

// Reads one request line of `fd` within `read_limit` and answers it. Ends
// without a reply on a timeout, an empty connection, a line over 16 MiB or
// a read error (logged as "[qo worker] connection error: …" only under
// DEBUG). Leaves `fd` open: its owner closes it.
void dispatch(int fd, const WorkerContextPtr& ctx,
              std::chrono::milliseconds read_limit = line_server::kLineReadLimit);

// Answers one request line already read from `fd`: the invalid-JSON
// refusal for a line that is no JSON; else the verb's reply, the
// dispatch-task-failed reply, or after the time limit (limits.h) the
// timeout reply with its DISPATCH TIMEOUT line, a timed-out `tool` request
// also dropping its server's pooled connection. Write errors are ignored.
void dispatch_line(int fd, std::string_view line, const WorkerContextPtr& ctx);

// The reply to one parsed request under `limit` (dispatch_line gives it
// the request's own limit, limits.h).
nlohmann::json answer_request(const nlohmann::json& request, const WorkerContextPtr& ctx,
                              std::chrono::milliseconds limit);

// The line server's service for the worker: a line that is no JSON, and
// the verbs that never wait (answers_at_once), are answered on the loop
// that read them; every other line goes with its connection to a kept
// thread that runs it as dispatch_line does. Logs as "[qo worker]".
line_server::ServicePtr worker_service(WorkerContextPtr ctx);

}  // namespace orv::worker
