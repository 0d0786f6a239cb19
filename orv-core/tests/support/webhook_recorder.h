// A webhook receiver on a loopback port of this process, for the tests of
// the notifier: it records every POST (path, Content-Type and body) and
// answers with the statuses the test queued, one per request, 200 once the
// queue is empty; a 3xx answer carries a Location back to the receiver.
// The destructor stops the server. Answers are set from the test thread;
// the server's threads read them under the lock.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

class WebhookRecorder {
 public:
  struct Post {
    std::string path;
    std::string content_type;
    std::string body;
  };

  WebhookRecorder() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      posts_.push_back({req.path, req.get_header_value("Content-Type"), req.body});
      int status = 200;
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.pop_front();
      }
      res.status = status;
      if (status >= 300 && status < 400) res.set_header("Location", url("/moved"));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~WebhookRecorder() {
    server_.stop();
    thread_.join();
  }
  WebhookRecorder(const WebhookRecorder&) = delete;
  WebhookRecorder& operator=(const WebhookRecorder&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The statuses of the next answers, in order.
  void answer(std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    statuses_.assign(statuses.begin(), statuses.end());
  }
  std::vector<Post> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::deque<int> statuses_;
  std::vector<Post> posts_;
};

}  // namespace orv::testing
