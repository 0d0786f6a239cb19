// Quick check whether something on this machine accepts connections on a
// loopback TCP port (used before starting a server that wants that port).
#pragma once

#include <cstdint>

namespace orv::net {

// True when a TCP connect to 127.0.0.1:`port` completes within 300 ms.
bool port_listening(std::uint16_t port);

}  // namespace orv::net
