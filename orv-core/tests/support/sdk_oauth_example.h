// The MCP SDK's Streamable HTTP example server with --oauth, run with node
// from the interoperability packages: the MCP server on one loopback port
// (http://localhost:<port>/mcp, a 401 naming its protected-resource
// metadata) and its demo authorization server on another (RFC 8414
// metadata, dynamic registration, an authorize endpoint that redirects at
// once, the code grant). Killed with the object.
#pragma once

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "process/spawn.h"
#include "support/free_port.h"

namespace orv::testing {

class SdkOAuthExample {
 public:
  SdkOAuthExample() {
    using namespace std::chrono_literals;
    mcp_port_ = free_loopback_port();
    do auth_port_ = free_loopback_port();
    while (auth_port_ == mcp_port_);
    process::SpawnOptions o;
    o.argv = {"node", std::string(ORV_INTEROP_DIR) +
                          "/node_modules/@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js",
              "--oauth"};
    o.env = {{"MCP_PORT", std::to_string(mcp_port_)}, {"MCP_AUTH_PORT", std::to_string(auth_port_)}};
    o.in = process::Stdio::null;
    o.out = process::Stdio::null;
    o.err = process::Stdio::null;
    o.register_child = true;
    auto child = process::spawn(o);
    if (!child) return;
    child_.emplace(std::move(*child));
    httplib::Client mcp("127.0.0.1", mcp_port_);
    httplib::Client auth("127.0.0.1", auth_port_);
    mcp.set_read_timeout(2s);
    auth.set_read_timeout(2s);
    for (int i = 0; i < 200 && !(mcp.Get("/") && auth.Get("/")); ++i) std::this_thread::sleep_for(50ms);
  }
  ~SdkOAuthExample() {
    if (child_) {
      (void)child_->kill(SIGKILL);
      (void)child_->wait();
    }
  }
  SdkOAuthExample(const SdkOAuthExample&) = delete;
  SdkOAuthExample& operator=(const SdkOAuthExample&) = delete;

  bool running() const { return child_.has_value(); }
  std::string url() const { return "http://localhost:" + std::to_string(mcp_port_) + "/mcp"; }
  std::string auth_origin() const { return "http://localhost:" + std::to_string(auth_port_); }
  int mcp_port() const { return mcp_port_; }
  int auth_port() const { return auth_port_; }

 private:
  int mcp_port_ = 0;
  int auth_port_ = 0;
  std::optional<process::Child> child_;
};

}  // namespace orv::testing
