// Names and liveness of the local channels between orv processes.
//
// Every channel is addressed by a socket path inside the project folder
// (<root>/.orv/daemon.sock, <root>/.orv/worker.sock). Here the channel is a
// Unix domain socket at that path; on Windows it is the named pipe whose name
// pipe_name derives from the path text, and the rule is kept as a pure
// function so every program derives the same name. Both functions are
// stateless and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::channel {

// The named-pipe name of a socket path: "\\.\pipe\orv-", the FNV-1a 32-bit
// hash of the path's folder text as eight lower-case hex digits, "-", and the
// file stem ("daemon" when the path has no usable file name). The path text
// is read with Windows rules ("\" and "/" both separate components, drive and
// UNC prefixes) whatever the platform, and hashed exactly as spelled: no case
// folding, separator conversion or resolution. Never fails.
std::string pipe_name(const std::filesystem::path& socket_path);

// True when something listens on the Unix domain socket at `socket_path` and
// a connection can be made right now; the connection is closed at once
// without sending anything. Never waits for a busy listener; every error
// (no such file, not a socket, refused, backlog full) answers false.
bool socket_alive(const std::filesystem::path& socket_path);

}  // namespace orv::channel
