// A stand-in for the local gateway's HTTP side on a loopback port of this
// process: a GET, POST or DELETE of any path (/api/lenses/installed,
// /api/qbb/state, the board's /chat/board-task …) answers what the test set
// for that path, or the answer set for every other path, late, never (until
// the object ends), as non-JSON, with a large body or as a redirect. It
// counts the requests of each path and records every one. Its answers are
// set from the test thread; the server's threads only read them under the
// lock. The destructor lets held requests go and stops the server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

struct GatewayAnswer {
  // An answer of `body` (a 200 JSON answer unless said otherwise).
  static GatewayAnswer with(std::string body, int status = 200,
                            std::string content_type = "application/json") {
    GatewayAnswer a;
    a.body = std::move(body);
    a.status = status;
    a.content_type = std::move(content_type);
    return a;
  }
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Held this long before answering; stall() holds until the end.
  std::chrono::milliseconds delay{0};
  // A Location header sent with the answer (a 3xx status makes it a
  // redirect).
  std::string location;
};

class GatewayStandin {
 public:
  GatewayStandin() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.Delete(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      serve(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GatewayStandin() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  GatewayStandin(const GatewayStandin&) = delete;
  GatewayStandin& operator=(const GatewayStandin&) = delete;

  // "http://127.0.0.1:<port>", the value for ORV_GATEWAY_URL.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The answer for `path`; a path without one answers 404 with an empty body.
  void answer(const std::string& path, GatewayAnswer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  // A JSON body under "data", as the gateway wraps its answers.
  void answer_data(const std::string& path, const std::string& data_json) {
    GatewayAnswer a;
    a.body = "{\"data\":" + data_json + "}";
    answer(path, std::move(a));
  }
  // The capture lane, POST /api/capture/remember, answering `status` with
  // an empty JSON object; the notes it took are in requests().
  void capture_lane(int status = 200) { answer("/api/capture/remember", GatewayAnswer::with("{}", status)); }
  // `path` is held without a word until the object ends.
  void stall(const std::string& path) {
    GatewayAnswer a;
    a.delay = std::chrono::hours(1);
    answer(path, std::move(a));
  }

  // The answer of every path that has none of its own: `status` with a
  // JSON `body` (a Location header with it when `location` is not empty).
  // Until set, such a path answers 404.
  void answer(int status, std::string body, std::string location = "") {
    std::lock_guard lock(mu_);
    if (!any_) any_.emplace();
    any_->status = status;
    any_->body = std::move(body);
    any_->location = std::move(location);
  }
  // That answer waits this long first (or until the object ends); an answer
  // not set yet becomes 200 "{}".
  void delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    if (!any_) any_ = GatewayAnswer::with("{}");
    any_->delay = d;
  }

  int requests(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

  // Every request received, in order.
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
    std::optional<std::string> secret;  // the X-Scheduler-Secret header
  };
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    GatewayAnswer a;
    bool found = false;
    {
      std::unique_lock lock(mu_);
      ++counts_[req.path];
      Request seen{req.method, req.path, req.body, req.get_header_value("Content-Type"), std::nullopt};
      if (req.has_header("X-Scheduler-Secret")) seen.secret = req.get_header_value("X-Scheduler-Secret");
      received_.push_back(std::move(seen));
      auto it = answers_.find(req.path);
      if (it != answers_.end()) {
        a = it->second;
        found = true;
      } else if (any_) {
        a = *any_;
        found = true;
      }
      if (found && a.delay.count() > 0)
        released_.wait_for(lock, a.delay, [this] { return stopping_; });
    }
    if (!found) {
      res.status = 404;
      return;
    }
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    res.set_content(a.body, a.content_type);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, GatewayAnswer> answers_;
  std::map<std::string, int> counts_;
  std::optional<GatewayAnswer> any_;
  std::vector<Request> received_;
};

}  // namespace orv::testing
