// The real daemon serving its local HTTP API in a temporary project, for the
// end-to-end tests of the API's routes.
//
//   ApiDaemon d;                                  // ORV_API_PORT=0: a free port
//   ASSERT_TRUE(d.wait_listening()) << d.stderr_text();
//   auto r = d.get("/api/servers");               // Authorization: Bearer <token>
//   EXPECT_EQ(r.status, 200) << r.body;
//   auto anon = d.get("/api/servers", {}, ApiDaemon::kNoToken);
//   auto odd = d.send("GET", "/health", "", {{"Origin", "http://evil.example"}});
//
// The daemon is `orv-core daemon start` in the project (working folder,
// ORV_PROJECT_PATH and HOME all the project's); it is killed and reaped
// with the ApiDaemon. wait_listening() waits for the line
// "[orv-core] HTTP API listening on 127.0.0.1:<port>" on its standard error,
// then reads the port from it and the token from .orv/console.token.
// Tests only; not thread-safe.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/daemon_harness.h"
#include "support/socket_io.h"
#include "support/temp_dir.h"

namespace orv::testing {

// One answer of the API; status -1 when no answer came (connection refused,
// dropped or timed out), with `error` naming why.
struct ApiReply {
  int status = -1;
  std::string body;
  httplib::Headers headers;
  std::string error;

  // The header's value ("" when absent; names compare case-insensitively).
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  // The body as JSON; a discarded value when it is not JSON. On a named
  // reply it is parsed once and kept, so that a loop may run over a part of
  // it (`for (auto& s : r.json()["data"]["servers"])`).
  nlohmann::json& json() {
    if (!parsed_) parsed_ = nlohmann::json::parse(body, nullptr, false);
    return *parsed_;
  }
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }

 private:
  std::optional<nlohmann::json> parsed_;
};

class ApiDaemon {
 public:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Whether a request carries the console token.
  enum Auth { kToken, kNoToken };

  static constexpr std::string_view kListeningLine = "[orv-core] HTTP API listening on 127.0.0.1:";

  // The daemon in a fresh temporary project. `env` is applied after
  // ORV_API_PORT=0, so it may set another port. Give values as std::string
  // (ApiDaemon({{"NAME", std::string("v")}})): two bare literals make the
  // braces ambiguous.
  explicit ApiDaemon(Env env = {}) : own_(std::make_unique<TempDir>()), root_(own_->path()) {
    start(std::move(env));
  }
  // The daemon in the project folder `root` (which the test owns), with
  // files the test prepared there before.
  ApiDaemon(const std::filesystem::path& root, Env env) : root_(root) { start(std::move(env)); }
  ApiDaemon(const ApiDaemon&) = delete;
  ApiDaemon& operator=(const ApiDaemon&) = delete;
  ~ApiDaemon() { process_.reset(); }  // the daemon ends before its folder goes

  // Waits for the listening line, then reads the port and the token. False
  // when the line did not come within `limit` (the daemon ended, or the API
  // is disabled), or when the token file cannot be read.
  bool wait_listening(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (!process_ || !process_->started()) return false;
    const bool seen = wait_until(
        [&] {
          return process_->stderr_text().find(kListeningLine) != std::string::npos ||
                 process_->wait_exit(std::chrono::milliseconds(0)).has_value();
        },
        limit);
    if (!seen) return false;
    const std::string err = process_->stderr_text();
    const auto at = err.find(kListeningLine);
    if (at == std::string::npos) return false;
    std::size_t i = at + kListeningLine.size();
    int port = 0;
    while (i < err.size() && err[i] >= '0' && err[i] <= '9' && port < 65536) port = port * 10 + (err[i++] - '0');
    if (port <= 0 || port > 65535) return false;
    port_ = static_cast<std::uint16_t>(port);
    token_ = read_file(root_ / ".orv/console.token");
    while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r' || token_.back() == ' ')) token_.pop_back();
    return !token_.empty();
  }

  // Waits for `text` on the daemon's standard error.
  bool wait_stderr(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return process_ && process_->wait_stderr(text, limit);
  }
  std::string stderr_text() const { return process_ ? process_->stderr_text() : std::string(); }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path socket_path() const { return root_ / ".orv/daemon.sock"; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  DaemonProcess& process() { return *process_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // Whether the daemon answers "status" on its Unix socket.
  bool socket_answers(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto r = exchange_raw(socket_path(), "{\"cmd\":\"status\"}\n", limit);
    return r && r->find("\"ok\":true") != std::string::npos;
  }

  // --- the client (cpp-httplib on 127.0.0.1:port) ---

  // Any method. `headers` are sent as given (a "Host" or "Authorization"
  // given here replaces the client's own); with kToken an
  // "Authorization: Bearer <token>" is added unless `headers` has one.
  // A non-empty body goes with `content_type` ("application/json" unless
  // `headers` names one).
  ApiReply send(const std::string& method, const std::string& path, const std::string& body = {},
                httplib::Headers headers = {}, Auth auth = kToken,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    httplib::Client client("127.0.0.1", port_);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(timeout - secs);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(static_cast<time_t>(secs.count()), static_cast<time_t>(usecs.count()));
    client.set_write_timeout(static_cast<time_t>(secs.count()), static_cast<time_t>(usecs.count()));
    client.set_keep_alive(false);
    if (auth == kToken && headers.find("Authorization") == headers.end()) {
      headers.emplace("Authorization", "Bearer " + token_);
    }
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    if (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT") {
      req.body = body;
      if (!req.has_header("Content-Type") && !body.empty()) req.set_header("Content-Type", "application/json");
    }
    ApiReply out;
    auto res = client.send(req);
    if (!res) {
      out.error = httplib::to_string(res.error());
      return out;
    }
    out.status = res->status;
    out.body = res->body;
    out.headers = res->headers;
    return out;
  }

  ApiReply get(const std::string& path, httplib::Headers headers = {}, Auth auth = kToken) const {
    return send("GET", path, {}, std::move(headers), auth);
  }
  ApiReply post(const std::string& path, const std::string& body = {}, httplib::Headers headers = {},
                Auth auth = kToken) const {
    return send("POST", path, body, std::move(headers), auth);
  }
  ApiReply patch(const std::string& path, const std::string& body = {}, httplib::Headers headers = {},
                 Auth auth = kToken) const {
    return send("PATCH", path, body, std::move(headers), auth);
  }
  ApiReply del(const std::string& path, const std::string& body = {}, httplib::Headers headers = {},
               Auth auth = kToken) const {
    return send("DELETE", path, body, std::move(headers), auth);
  }
  // JSON bodies.
  ApiReply post(const std::string& path, const nlohmann::json& body, Auth auth = kToken) const {
    return send("POST", path, body.dump(), {}, auth);
  }
  ApiReply patch(const std::string& path, const nlohmann::json& body, Auth auth = kToken) const {
    return send("PATCH", path, body.dump(), {}, auth);
  }

  // `bytes` written as they are to a fresh TCP connection, then everything
  // the daemon sent until it closed (or until `limit`), for requests no
  // client library would send.
  std::string raw(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send_all(fd, bytes)) {
      got = read_until_closed(fd, limit);
    }
    ::close(fd);
    return got;
  }

 private:
  void start(Env env) {
    Env all{{"ORV_API_PORT", "0"}};
    for (auto& e : env) all.push_back(std::move(e));
    process_ = std::make_unique<DaemonProcess>(root_, std::vector<std::string>{"daemon", "start"}, std::move(all));
  }

  std::unique_ptr<TempDir> own_;
  std::filesystem::path root_;
  std::unique_ptr<DaemonProcess> process_;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace orv::testing
