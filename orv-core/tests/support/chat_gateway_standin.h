// A stand-in for the local gateway's chat endpoints on a loopback port of
// this process: POST /chat/notify, /chat/heartbeat, /chat/skill-fire,
// /chat/automation-emit and /chat/reminders-ahead. Each path replays the
// answers a test scripted, in order (the last one used repeats once they run out): a status and
// body, a delay, or a dropped connection. It checks "X-Scheduler-Secret"
// against the secret it was given (a wrong or missing one is answered 401)
// and records every request. Answers are set from the test thread; the
// server's threads read them under the lock. The destructor lets held
// requests go and stops the server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

struct ChatAnswer {
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};
  // The answer's head goes out, then the connection is closed mid-body.
  bool drop = false;

  static ChatAnswer json(std::string body, int status = 200) {
    ChatAnswer a;
    a.body = std::move(body);
    a.status = status;
    return a;
  }
  static ChatAnswer late(std::chrono::milliseconds delay, std::string body = "{}") {
    ChatAnswer a;
    a.body = std::move(body);
    a.delay = delay;
    return a;
  }
  static ChatAnswer dropped() {
    ChatAnswer a;
    a.drop = true;
    return a;
  }
};

// One request as it arrived.
struct ChatRequest {
  std::string path;
  std::string body;
  std::optional<std::string> secret;  // the X-Scheduler-Secret header
  std::string content_type;
};

class ChatGatewayStandin {
 public:
  static constexpr const char* kPaths[] = {"/chat/notify", "/chat/heartbeat", "/chat/skill-fire",
                                           "/chat/automation-emit", "/chat/reminders-ahead"};

  // With `secret`, requests must carry it in "X-Scheduler-Secret".
  explicit ChatGatewayStandin(std::optional<std::string> secret = std::nullopt,
                              int port = 0)
      : secret_(std::move(secret)) {
    for (const char* path : kPaths)
      server_.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
        serve(req, res);
      });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ChatGatewayStandin() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  ChatGatewayStandin(const ChatGatewayStandin&) = delete;
  ChatGatewayStandin& operator=(const ChatGatewayStandin&) = delete;

  // "http://127.0.0.1:<port>", the value for ORV_GATEWAY_URL.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Appends answers for `path`; without any it answers 200 "{}".
  void script(const std::string& path, std::vector<ChatAnswer> answers) {
    std::lock_guard lock(mu_);
    for (auto& a : answers) scripts_[path].push_back(std::move(a));
  }

  std::vector<ChatRequest> requests(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<ChatRequest> out;
    for (const auto& r : requests_)
      if (r.path == path) out.push_back(r);
    return out;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    ChatAnswer a;
    {
      std::unique_lock lock(mu_);
      ChatRequest seen{req.path, req.body, std::nullopt, req.get_header_value("Content-Type")};
      if (req.has_header("X-Scheduler-Secret"))
        seen.secret = req.get_header_value("X-Scheduler-Secret");
      requests_.push_back(seen);
      if (secret_ && seen.secret != secret_) {
        res.status = 401;
        res.set_content(R"({"error":"bad secret"})", "application/json");
        return;
      }
      auto& queue = scripts_[req.path];
      if (!queue.empty()) {
        a = queue.front();
        queue.pop_front();
        last_[req.path] = a;
      } else if (auto it = last_.find(req.path); it != last_.end()) {
        a = it->second;
      }
      if (a.delay.count() > 0) released_.wait_for(lock, a.delay, [this] { return stopping_; });
    }
    res.status = a.status;
    if (a.drop) {
      // Promise a body, send part of it, then give up: the connection closes.
      const std::size_t promised = 64;
      res.set_content_provider(promised, "application/json",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write("{\"deliv", 7);
                                 return offset == 0;
                               });
      return;
    }
    res.set_content(a.body, "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::optional<std::string> secret_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, std::deque<ChatAnswer>> scripts_;
  std::map<std::string, ChatAnswer> last_;
  std::vector<ChatRequest> requests_;
};

}  // namespace orv::testing
