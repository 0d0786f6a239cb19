// The fixed limits and tests around the pool's handshake of a new
// connection; the handshake itself, the retry classes and the keep-alive
// rule are ConnectionPool's static members (connection_pool/pool.h),
// defined in handshake.cpp.
#pragma once

#include <chrono>
#include <string_view>

namespace orv::connection_pool {

// The handshake's limit for a server: 60 s for the browser servers (names
// holding "chrome-devtools", "playwright" or "puppeteer"), else `normal`.
std::chrono::seconds handshake_timeout_for(std::string_view server_name,
                                           std::chrono::seconds normal);

}  // namespace orv::connection_pool
