// A loopback HTTP server that answers GETs by path from a table the test
// fills: the stand-in of the MCP registries and of download hosts. It keeps
// every request target as sent (query text still percent-encoded). Tests
// only; the table is set before requests arrive, the log is read under a
// lock.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

class RegistryStandin {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Held this long before answering.
    std::chrono::milliseconds delay{0};
    // Sent as a Location header when not empty.
    std::string location{};
  };

  RegistryStandin() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(req.target);
        const auto it = replies_.find(req.path);
        if (it == replies_.end()) {
          reply.status = 404;
          reply.body = "no such path";
          reply.content_type = "text/plain";
        } else {
          reply = it->second;
        }
      }
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      if (!reply.location.empty()) res.set_header("Location", reply.location);
      res.set_content(reply.body, reply.content_type.c_str());
      return httplib::Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RegistryStandin() {
    server_.stop();
    thread_.join();
  }
  RegistryStandin(const RegistryStandin&) = delete;
  RegistryStandin& operator=(const RegistryStandin&) = delete;

  // Answers GETs of `path` (without the query) with `reply`.
  void serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  void serve(const std::string& path, int status, std::string body) {
    serve(path, Reply{.status = status, .body = std::move(body)});
  }

  // "http://127.0.0.1:<port>", no trailing slash.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Every request target so far ("/v0/servers?search=x"), in order.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> targets_;
};

}  // namespace orv::testing
