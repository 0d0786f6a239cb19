// The loopback side of the interactive authorisation: choosing the port,
// handing the URL to the browser, and the listener that waits for the
// provider's redirect.
#include "oauth_handler/callback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "channel/detached_launch.h"
#include "db/database.h"
#include "net/curl_url.h"
#include "net/http_server.h"
#include "util/form_text.h"
#include "util/text.h"

namespace orv::oauth_handler {

namespace {

// One name or value of a form-encoded query; nothing for a '%' without two
// hex digits or bytes that are no UTF-8.
std::optional<std::string> strict_form_decode(std::string_view text) {
  auto out = util::form_decode(text, true);
  if (!out || !util::is_valid_utf8(*out)) return std::nullopt;
  return out;
}


constexpr std::uint16_t kFirstSearchPort = 8080;

// After the deciding request the listener stays up this long before it is
// stopped: stopping closes every connection, and the browser should still
// get the page that request was answered with.
constexpr std::chrono::milliseconds kPageGrace{300};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kSuccessPage =
    "<html><body><h1>Authorization Successful</h1><p>You can close this window.</p></body></html>";
constexpr std::string_view kMissingPage =
    "<html><body><h1>Error</h1><p>Missing authorization code.</p></body></html>";
constexpr std::string_view kMismatchPage =
    "<html><body><h1>Error</h1><p>State mismatch. Please try again.</p></body></html>";
constexpr std::string_view kUnreadableQueryPage =
    "<html><body><h1>Error</h1><p>The query of this request cannot be read.</p></body></html>";

// Whether 127.0.0.1 can listen at `port` now. SO_REUSEADDR as the listener
// has it, so a port that only lingers from an earlier connection counts as
// free, as it does for the listener.
bool can_listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok =
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// The query of a request target as name–value pairs; the first of a
// repeated name counts. Nothing when a pair cannot be decoded.
std::optional<std::map<std::string, std::string>> read_query(std::string_view target) {
  std::map<std::string, std::string> out;
  target = target.substr(0, target.find('#'));
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto name = strict_form_decode(pair.substr(0, eq));
    auto value = strict_form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    out.emplace(std::move(*name), std::move(*value));
  }
  return out;
}

// What the listener's requests share with the waiting flow: the one result
// the first deciding request delivers, or the end of the server.
struct CallbackState {
  explicit CallbackState(std::string state) : expected_state(std::move(state)) {}
  const std::string expected_state;
  std::mutex mu;
  std::condition_variable changed;
  std::optional<Result<std::string>> result;  // guarded by mu
  bool server_ended = false;                  // guarded by mu
};

void serve(const std::shared_ptr<CallbackState>& state, const net::Request& request,
           net::Response& response) {
  if (request.path != "/callback") {
    response.status = 404;
    response.set_content("Not Found", "text/plain");
    return;
  }
  if (request.method != "GET") {
    response.status = 405;
    response.set_header("Allow", "GET");
    response.set_content("Method Not Allowed", "text/plain");
    return;
  }
  const auto query = read_query(request.target);
  if (!query) {
    response.status = 400;
    response.set_content(kUnreadableQueryPage, kHtml);
    return;
  }
  CallbackAnswer answer = callback_answer(*query, state->expected_state);
  {
    std::lock_guard lock(state->mu);
    if (!state->result) {
      state->result = std::move(answer.result);
      state->changed.notify_all();
    }
  }
  response.status = answer.status;
  response.set_content(answer.page, kHtml);
}

std::atomic<std::chrono::milliseconds::rep>& wait_limit_ms() {
  static std::atomic<std::chrono::milliseconds::rep> limit{
      std::chrono::milliseconds(std::chrono::minutes(5)).count()};
  return limit;
}

}  // namespace

std::chrono::milliseconds callback_wait_limit() { return std::chrono::milliseconds(wait_limit_ms().load()); }

void set_callback_wait_limit(std::chrono::milliseconds limit) { wait_limit_ms().store(limit.count()); }

Result<std::uint16_t> find_available_port(std::string_view redirect_uri) {
  auto url = net::parse_curl_url(redirect_uri);
  if (!url) return fail(url.error());
  // A port equal to the scheme's default is no explicit port; neither is 0,
  // which names no port a browser could be sent back to.
  if (const auto text = net::url_part(url->get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec == std::errc() && end == text->data() + text->size() && value > 0 && value <= 65535 &&
        can_listen(static_cast<std::uint16_t>(value)))
      return static_cast<std::uint16_t>(value);
  }
  for (unsigned port = kFirstSearchPort; port <= 65535; ++port)
    if (can_listen(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  return fail("Could not find an available port (tried 8080-65535)");
}

Status open_browser(std::string_view url) {
  channel::DetachedLaunch launch{.argv = {"xdg-open", std::string(url)}, .search_path = true};
  const auto started = channel::launch_detached(launch);
  if (!started) return fail("Failed to open browser. Please open the URL manually");
  // The opener usually hands the URL on and ends at once; reap it so that a
  // long-lived caller keeps no zombie.
  std::thread([pid = *started] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

CallbackAnswer callback_answer(const std::map<std::string, std::string>& query,
                               std::string_view expected_state) {
  const auto find = [&](const char* name) -> const std::string* {
    const auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
  };
  if (const std::string* error = find("error")) {
    return {400, fmt::format("<html><body><h1>OAuth Error</h1><p>{}</p></body></html>", util::html_escape(*error)),
            fail(fmt::format("OAuth error: {}", *error))};
  }
  const std::string* code = find("code");
  const std::string* state = find("state");
  if (!code || !state)
    return {400, std::string(kMissingPage), fail("Missing authorization code or state")};
  if (*state != expected_state)
    return {400, std::string(kMismatchPage), fail("State mismatch: CSRF protection failed")};
  return {200, std::string(kSuccessPage), *code};
}

// The server and the thread that watches it, from the start to the end of
// the wait.
struct CallbackListener::Running {
  std::shared_ptr<CallbackState> state;
  std::unique_ptr<net::HttpServer> server;
  std::thread watcher;

  // Stops listening; the result, if one came, stays in `state`.
  void stop() {
    if (!server) return;
    server->stop();
    if (watcher.joinable()) watcher.join();  // not when its thread never started
    server.reset();
  }
  ~Running() { stop(); }
};

CallbackListener::CallbackListener(std::unique_ptr<Running> running) : running_(std::move(running)) {}

CallbackListener::~CallbackListener() = default;

Result<std::unique_ptr<CallbackListener>> CallbackListener::start(std::uint16_t port,
                                                                  std::string_view expected_state) {
  auto running = std::make_unique<Running>();
  running->state = std::make_shared<CallbackState>(std::string(expected_state));
  net::ServerOptions options;
  options.port = port;
  options.workers = 4;
  options.handler = [state = running->state](const net::Request& request, bool /*body_over_limit*/,
                                             net::Response& response) { serve(state, request, response); };
  auto started = net::HttpServer::start(std::move(options));
  if (!started) return fail(started.error().context(fmt::format("Failed to bind to port {}", port)));
  running->server = std::move(*started);

  // Watches the server for a failure of its listening socket, which ends
  // the wait; a stop of ours ends it without one.
  running->watcher = std::thread([state = running->state, raw = running->server.get()] {
    const Status served = raw->wait();
    if (!served) {
      if (db::debug_enabled())
        fmt::print(stderr, "OAuth callback server error: {}\n", served.error().chain());
      std::lock_guard lock(state->mu);
      state->server_ended = true;
      state->changed.notify_all();
    }
  });
  return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(running)));
}

Result<std::string> CallbackListener::wait(std::chrono::milliseconds limit) {
  CallbackState& state = *running_->state;
  std::optional<Result<std::string>> outcome;
  bool ended = false;
  {
    std::unique_lock lock(state.mu);
    state.changed.wait_for(lock, limit, [&] { return state.result.has_value() || state.server_ended; });
    if (state.result) outcome = *state.result;
    ended = state.server_ended;
  }
  if (outcome) std::this_thread::sleep_for(kPageGrace);
  running_->stop();

  if (outcome) return std::move(*outcome);
  if (ended) return fail("OAuth callback server stopped before a callback arrived");
  return fail("OAuth callback timeout after 5 minutes");
}

Result<std::string> wait_for_callback(std::uint16_t port, std::string_view expected_state,
                                      std::chrono::milliseconds limit) {
  auto listener = CallbackListener::start(port, expected_state);
  if (!listener) return fail(listener.error());
  return (*listener)->wait(limit);
}

namespace {

struct PersonWaits {
  std::mutex mu;
  int running = 0;
  std::chrono::steady_clock::time_point since;
  std::chrono::steady_clock::duration done{};
};

PersonWaits& person_waits() {
  static PersonWaits waits;
  return waits;
}

}  // namespace

PersonWait::PersonWait() {
  auto& w = person_waits();
  std::lock_guard lock(w.mu);
  if (w.running++ == 0) w.since = std::chrono::steady_clock::now();
}

PersonWait::~PersonWait() {
  auto& w = person_waits();
  std::lock_guard lock(w.mu);
  if (--w.running == 0) w.done += std::chrono::steady_clock::now() - w.since;
}

std::chrono::steady_clock::duration time_waiting_on_person() {
  auto& w = person_waits();
  std::lock_guard lock(w.mu);
  return w.done + (w.running > 0 ? std::chrono::steady_clock::now() - w.since : std::chrono::steady_clock::duration{});
}

}  // namespace orv::oauth_handler
