// The reference MCP server (server-everything of the interop folder) run over
// HTTP on a loopback port for one test: in its Streamable HTTP mode unless
// told another ("sse"), polled until it answers, killed and reaped on stop()
// or when it goes out of scope. It can be stopped and started again on the
// same port, for the tests of a server restart. Tests only; not thread-safe.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <httplib.h>

#include "process/spawn.h"
#include "support/free_port.h"

namespace orv::testing {

class EverythingHttp {
 public:
  // On a free loopback port.
  EverythingHttp() : EverythingHttp(free_loopback_port()) {}
  explicit EverythingHttp(int port, std::string mode = "streamableHttp") : port_(port), mode_(std::move(mode)) {
    start();
  }
  ~EverythingHttp() { stop(); }
  EverythingHttp(const EverythingHttp&) = delete;
  EverythingHttp& operator=(const EverythingHttp&) = delete;

  // Starts the server and waits up to 10 s for it to answer; running() tells
  // whether it could be started.
  void start() {
    process::SpawnOptions o;
    o.argv = {"node", std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
              mode_};
    o.env = {{"PORT", std::to_string(port_)}};
    o.in = process::Stdio::null;
    o.out = process::Stdio::null;
    o.err = process::Stdio::null;
    o.register_child = true;
    auto child = process::spawn(o);
    if (!child) return;
    child_.emplace(std::move(*child));
    httplib::Client probe("127.0.0.1", port_);
    for (int i = 0; i < 200 && !probe.Get("/"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void stop() {
    if (!child_) return;
    (void)child_->kill(SIGKILL);
    (void)child_->wait();
    child_.reset();
  }
  bool running() const { return child_.has_value(); }
  int port() const { return port_; }
  std::string url(std::string_view path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int port_;
  std::string mode_;
  std::optional<process::Child> child_;
};

}  // namespace orv::testing
