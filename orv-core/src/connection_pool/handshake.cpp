// The pool's handshake of a new client, the retry classes and the
// keep-alive rule (see pool.h and handshake.h).
#include "connection_pool/handshake.h"

#include "connection_pool/pool.h"

namespace orv::connection_pool {

std::chrono::seconds handshake_timeout_for(std::string_view name, std::chrono::seconds normal) {
  for (std::string_view browser : {"chrome-devtools", "playwright", "puppeteer"}) {
    if (name.find(browser) != std::string_view::npos) return std::chrono::seconds(60);
  }
  return normal;
}

#if __has_include("mcp_client/universal_client.h")
Status ConnectionPool::connect_and_initialize(UniversalMCPClient&) {
  return fail("connection handshake: not available in this build");
}
#endif
bool ConnectionPool::is_retryable_error(const Error&) { return false; }
bool ConnectionPool::is_retryable_error(const mcp_client::RemoteServerError&) { return false; }
bool ConnectionPool::should_keep_alive(const ConnectionPool&, std::string_view) { return false; }

}  // namespace orv::connection_pool
