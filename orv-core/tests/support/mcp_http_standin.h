// A stand-in MCP server over Streamable HTTP on loopback, for the faults no
// real server shows on demand: every POST and DELETE to /mcp (and every GET,
// when the test answers GETs) is recorded (method, body, every header) and
// answered by the test's own function. Tests only; the record is guarded,
// the answer functions run on the server's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "util/json_instances.h"

namespace orv::testing {

struct StandinRequest {
  std::string http_method;  // "POST", "DELETE" or "GET"
  nlohmann::json body;      // null for a DELETE or a body that is not JSON
  std::string protocol_version;
  std::string session_id;
  bool has_session_id = false;
  httplib::Headers headers;  // all of them, names compared without case

  std::string method() const { return body.is_object() ? body.value("method", "") : ""; }
  // The protocolVersion an initialize offers; empty for other messages.
  std::string offered_version() const {
    if (method() != "initialize" || !body.contains("params") || !body["params"].is_object()) return "";
    return body["params"].value("protocolVersion", "");
  }
};

// The event stream a stand-in serves on GET: the test pushes event texts
// ("id: 1\ndata: {...}\n\n"), which the open stream sends in order, and
// can drop the open stream. Outlives the stand-in that serves it.
class StandinEventFeed {
 public:
  void push(std::string event) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Ends the stream open now; events pushed later go to the next one.
  void drop() {
    std::lock_guard lock(mu_);
    ++generation_;
    changed_.notify_all();
  }
  // Answers a GET with 200 and the stream.
  void serve(httplib::Response& res) {
    std::unique_lock lock(mu_);
    const int opened = generation_;
    lock.unlock();
    res.set_chunked_content_provider("text/event-stream", [this, opened](std::size_t, httplib::DataSink& sink) {
      if (!sink.is_writable()) return false;
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty() || generation_ != opened; });
      if (generation_ != opened) {
        sink.done();
        return true;
      }
      if (queue_.empty()) return true;
      std::string event = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      return sink.write(event.data(), event.size());
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  int generation_ = 0;
};

class McpHttpStandin {
 public:
  using Answer = std::function<void(const StandinRequest&, httplib::Response&)>;

  // Without `get`, a GET is not served (404) and not recorded.
  explicit McpHttpStandin(Answer answer, Answer get = nullptr) : answer_(std::move(answer)), get_(std::move(get)) {
    if (get_) {
      server_.Get("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
        StandinRequest seen;
        seen.http_method = "GET";
        seen.body = nullptr;
        fill(req, seen);
        record(seen);
        get_(seen, res);
      });
    }
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      StandinRequest seen;
      seen.http_method = "POST";
      seen.body = nlohmann::json::parse(req.body, nullptr, false);
      if (seen.body.is_discarded()) seen.body = nullptr;
      fill(req, seen);
      record(seen);
      answer_(seen, res);
    });
    server_.Delete("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      StandinRequest seen;
      seen.http_method = "DELETE";
      fill(req, seen);
      record(seen);
      res.status = 200;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~McpHttpStandin() {
    server_.stop();
    thread_.join();
  }
  McpHttpStandin(const McpHttpStandin&) = delete;
  McpHttpStandin& operator=(const McpHttpStandin&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  std::vector<StandinRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The versions offered by the initialize requests, in order.
  std::vector<std::string> offered() {
    std::vector<std::string> out;
    for (const auto& r : seen()) {
      if (r.method() == "initialize") out.push_back(r.offered_version());
    }
    return out;
  }

  // Answers: a JSON-RPC result or error for the request's id.
  static void result(const StandinRequest& r, httplib::Response& res, const nlohmann::json& value) {
    res.set_content(nlohmann::json{{"id", r.body.value("id", nlohmann::json())}, {"jsonrpc", "2.0"}, {"result", value}}.dump(),
                    "application/json");
  }
  static void error(const StandinRequest& r, httplib::Response& res, int code, const std::string& message) {
    res.set_content(
        nlohmann::json{{"error", {{"code", code}, {"message", message}}}, {"id", r.body.value("id", nlohmann::json())}, {"jsonrpc", "2.0"}}
            .dump(),
        "application/json");
  }

 private:
  static void fill(const httplib::Request& req, StandinRequest& seen) {
    seen.protocol_version = req.get_header_value("MCP-Protocol-Version");
    seen.has_session_id = req.has_header("MCP-Session-Id");
    seen.session_id = req.get_header_value("MCP-Session-Id");
    seen.headers = req.headers;
  }
  void record(StandinRequest seen) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(seen));
  }

  Answer answer_;
  Answer get_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<StandinRequest> seen_;
};

}  // namespace orv::testing
