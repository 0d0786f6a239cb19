// The daemon's listener and its connections: a Unix stream socket at the
// project's `.orv/daemon.sock` (or its short stand-in, socket_endpoint.h),
// one request line and at most one reply line per connection
// (line_protocol.h), then the connection closes. The socket, its event
// loops and the owner check are the line server's (line_server.h); this is
// what the daemon does with a line.
//
// A request whose answer never waits (dispatcher.h, answers_at_once:
// `status`, a line that is no JSON, an unknown command...) is answered on
// the loop that read it; any other request, and a line that has not arrived
// whole by the first 8 KiB, is handed with its connection to a kept thread
// of its own, which runs it exactly as before (the search ceiling of the
// blocking pool, its 30 s interrupt, the prompt's outer limit).
#pragma once

#include "daemon/daemon_state.h"
#include "line_server/line_server.h"
#include "util/error.h"

namespace orv::daemon {

using line_server::Listener;

// Serves the listener until `listener.stop()` (line_server::accept_loop):
// the loops log as "[qo daemon]". A reply the socket cannot take at once
// is finished on a thread, under a 30 s send limit.
//
// On stop, the connections still waiting for their line are closed and the
// call returns; requests already handed to their threads run on.
void accept_loop(const Listener& listener, StatePtr state);

// One request on a connection already accepted and checked, on the calling
// thread as a handed-off connection runs it: reads its line (5 s), has it
// dispatched and writes the reply. Ends quietly, writing nothing, on a
// timeout, an empty connection or a line over the byte limit; fails,
// writing nothing, on a read error or a line that is not UTF-8. Leaves `fd`
// open.
Status handle_request(int fd, const StatePtr& state);

// Connections open right now, from accept to close (tests wait for this to
// fall to 0).
inline int open_connections() { return line_server::open_connections(); }

}  // namespace orv::daemon
