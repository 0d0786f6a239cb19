// The child-process channel of the stdio MCP transports; see child_channel.h.
//
// Two threads per child: one reads standard output and dispatches by id, one
// drains standard error into the tail. Both poll their pipe together with a
// stop pipe, so release() can end them even while a grandchild still holds
// the child's pipes open.
#include "mcp_client/child_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "mcp_client/debug_log.h"
#include "process/spawn.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/jsonrpc.h"
#include "util/secret_names.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTailHeader = "\n--- MCP server stderr (tail) ---\n";

Error failure(ChannelFailure kind, std::string message) {
  return Error(std::move(message), static_cast<int>(kind));
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      unsigned cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
           !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of `data`; SIGPIPE is held back on this thread so that a child
// that has gone away gives EPIPE instead of ending this process. Answers
// the errno of a failed write, else 0.
int write_all(int fd, std::string_view data) {
  sigset_t pipe_set, old_set, pending_before;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending_before);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  int err = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
    sigset_t now;
    sigpending(&now);
    if (sigismember(&now, SIGPIPE)) {
      timespec zero{0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return err;
}

}  // namespace

// --- lines and their kinds ---

void LineSplitter::feed(std::string_view bytes, std::vector<Line>& out) {
  // An overlong line is reported the moment it passes the limit, so the
  // requests waiting then fail without waiting for its end.
  (void)lines_.push(bytes, [&out](const util::BoundedLineSplitter::Event& e) -> Status {
    using Kind = util::BoundedLineSplitter::Event::Kind;
    if (e.kind == Kind::Line) out.push_back(Line{std::string(trim(e.line)), false});
    if (e.kind == Kind::Overflow) out.push_back(Line{{}, true});
    return {};
  });
}

std::optional<LineSplitter::Line> LineSplitter::finish() {
  std::optional<Line> last;
  (void)lines_.finish([&last](const util::BoundedLineSplitter::Event& e) -> Status {
    if (e.kind == util::BoundedLineSplitter::Event::Kind::Line) last = Line{std::string(trim(e.line)), false};
    return {};
  });
  return last;
}

std::string id_key(std::int64_t id) { return std::to_string(id); }

ClassifiedLine classify_line(std::string_view line) {
  ClassifiedLine out;
  line = trim(line);
  if (line.empty() || line.front() != '{') return out;
  auto parsed = util::parse_json(line);
  if (!parsed || !parsed->is_object()) return out;
  auto message = std::make_shared<json>(*std::move(parsed));
  bool has_method = message->contains("method");
  bool has_id = message->contains("id");
  if (has_method) {
    out.kind = has_id ? LineKind::server_request : LineKind::notification;
  } else {
    out.kind = LineKind::reply;
    out.id_key = has_id ? (*message)["id"].dump() : "null";
  }
  out.message = std::move(message);
  return out;
}

json answer_server_request(const json& request, const std::vector<ChildRoot>& roots) {
  const json id = request.contains("id") ? request["id"] : json(nullptr);
  const json* method = request.is_object() && request.contains("method") ? &request["method"] : nullptr;
  if (method && *method == "roots/list") {
    json list = json::array();
    for (const auto& root : roots) list.push_back(json{{"name", root.name}, {"uri", root.uri}});
    return util::jsonrpc::result(id, json{{"roots", std::move(list)}});
  }
  if (method && *method == "ping") return util::jsonrpc::result(id, json::object());
  return util::jsonrpc::error(id, -32601, "Method not found");
}

// --- environment ---

std::vector<std::string_view> withheld_variables() { return util::withheld_child_variables(); }

// --- the channel ---

struct ChildChannel::State {
  std::vector<ChildRoot> roots;
  std::string tag;
  std::function<void(const json&)> on_notification;
  std::uint32_t pid = 0;

  mutable std::mutex child_mutex;
  process::Child child;  // guarded by child_mutex
  bool released = false;  // guarded by child_mutex

  // Timed so that release() can go on to signal a child that stopped
  // reading while a write to it is blocked.
  std::timed_mutex write_mutex;
  int in_fd = -1;  // guarded by write_mutex

  int out_fd = -1;
  int err_fd = -1;
  int stop_read = -1;
  int stop_write = -1;
  std::thread reader;
  std::thread err_reader;

  using Waiter = std::promise<Result<json>>;
  std::mutex pending_mutex;
  std::map<std::string, std::shared_ptr<Waiter>> pending;  // guarded by pending_mutex
  std::optional<Error> closed;                             // guarded by pending_mutex

  mutable std::mutex tail_mutex;
  std::condition_variable tail_cv;
  std::string tail;       // guarded by tail_mutex; trimmed to the last 4 KiB now and then
  bool tail_done = true;  // guarded by tail_mutex

  explicit State(process::Child c) : child(std::move(c)) {}

  // Whether the child has ended, without reaping it: until release() reaps
  // it, its pid (and so its process group id) cannot be taken by another
  // process, which makes signalling the group safe. Needs child_mutex.
  bool exited() const {
    siginfo_t info{};
    for (;;) {
      int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r < 0 && errno == EINTR) continue;
      return r < 0 || info.si_pid != 0;
    }
  }

  std::string stderr_tail() const {
    std::string last;
    {
      std::lock_guard lock(tail_mutex);
      std::string_view kept = tail;
      if (kept.size() > kStderrTailBytes) {
        kept.remove_prefix(kept.size() - kStderrTailBytes);
        // A character cut at the front is left out rather than replaced.
        while (!kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80) kept.remove_prefix(1);
      }
      last = kept;
    }
    return std::string(trim(lossy_utf8(last)));
  }

  // `message`, with the stderr section when the tail is not empty.
  Error with_tail(ChannelFailure kind, const std::string& message) const {
    std::string t = stderr_tail();
    if (t.empty()) return failure(kind, message);
    return failure(kind, message + std::string(kTailHeader) + t);
  }

  Status write_line(const json& message) {
    // Invalid UTF-8 in a caller's text is replaced rather than thrown over.
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    std::lock_guard lock(write_mutex);
    if (in_fd < 0) return fail(failure(ChannelFailure::unsent, "Server closed connection"));
    const int err = write_all(in_fd, text);
    // Nothing reads the server's input any more: it has gone, whether or not
    // the reader has seen the end of its output yet.
    if (err == EPIPE) return fail(with_tail(ChannelFailure::unsent, "Server closed connection"));
    if (err) return fail(failure(ChannelFailure::write_failed, std::strerror(err)));
    return {};
  }

  // Fails every waiting request with `error`.
  void fail_pending(const Error& error) {
    std::map<std::string, std::shared_ptr<Waiter>> waiting;
    {
      std::lock_guard lock(pending_mutex);
      waiting.swap(pending);
    }
    for (auto& [key, waiter] : waiting) waiter->set_value(std::unexpected(error));
  }

  // From now on every request fails with `error`.
  void close_with(const Error& error) {
    {
      std::lock_guard lock(pending_mutex);
      if (!closed) closed = error;
    }
    fail_pending(error);
  }

  void dispatch(const ClassifiedLine& line) {
    if (line.kind == LineKind::skipped) return;
    const json& message = *line.message;
    switch (line.kind) {
      case LineKind::skipped:
        return;
      case LineKind::reply: {
        std::shared_ptr<Waiter> waiter;
        {
          std::lock_guard lock(pending_mutex);
          auto it = pending.find(line.id_key);
          if (it != pending.end()) {
            waiter = std::move(it->second);
            pending.erase(it);
          }
        }
        if (waiter) {
          waiter->set_value(message);
        } else {
          debug_line(fmt::format("🔍 {} Dropped a reply nobody waits for (id {})", tag, line.id_key));
        }
        return;
      }
      case LineKind::server_request: {
        debug_line(fmt::format("🔍 {} Server request: {}", tag, message["method"].dump()));
        json reply = answer_server_request(message, roots);
        if (auto st = write_line(reply); !st) {
          debug_line(fmt::format("⚠️  {} Failed to answer the server's request: {}", tag, st.error().message()));
        }
        return;
      }
      case LineKind::notification: {
        debug_line(fmt::format("🔍 {} Notification: {}", tag, message.dump()));
        if (on_notification) on_notification(message);
        return;
      }
    }
  }

  // Waits (for a short while) until standard error has been read to its end,
  // so that the tail of a child that just exited is complete.
  void await_tail(std::chrono::milliseconds limit) {
    std::unique_lock lock(tail_mutex);
    tail_cv.wait_for(lock, limit, [&] { return tail_done; });
  }

  // 0: data, 1: stop requested, -1: error.
  int wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read, POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (fds[1].revents) return 1;
      return 0;
    }
  }

  void read_stdout() {
    LineSplitter splitter;
    std::vector<LineSplitter::Line> lines;
    std::string buffer(64 * 1024, '\0');
    auto handle = [&](LineSplitter::Line& l) {
      if (l.too_large) {
        debug_line(fmt::format("⚠️  {} Discarded a message above 64 MiB", tag));
        fail_pending(failure(ChannelFailure::too_large, "message from server exceeds 64 MiB"));
        return;
      }
      dispatch(classify_line(l.text));
    };
    for (;;) {
      int w = wait_readable(out_fd);
      if (w == 1) return;
      ssize_t n = w < 0 ? -1 : ::read(out_fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        await_tail(std::chrono::milliseconds(500));
        close_with(with_tail(ChannelFailure::read_error, fmt::format("Read error: {}", std::strerror(e))));
        return;
      }
      if (n == 0) {
        if (auto last = splitter.finish()) handle(*last);
        await_tail(std::chrono::milliseconds(500));
        close_with(with_tail(ChannelFailure::closed, "Server closed connection"));
        return;
      }
      lines.clear();
      splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines);
      for (auto& l : lines) handle(l);
    }
  }

  void read_stderr() {
    char buffer[8192];
    for (;;) {
      int w = wait_readable(err_fd);
      ssize_t n = w != 0 ? 0 : ::read(err_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(tail_mutex);
      if (n <= 0) {
        tail_done = true;
        tail_cv.notify_all();
        return;
      }
      tail.append(buffer, static_cast<std::size_t>(n));
      // Kept a little above the tail's size, so that stderr_tail() always
      // makes the cut itself and drops a character cut in two.
      if (tail.size() > 2 * kStderrTailBytes) tail.erase(0, tail.size() - (kStderrTailBytes + 4));
    }
  }
};

ChildChannel::ChildChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildChannel::~ChildChannel() { release(); }

Result<std::unique_ptr<ChildChannel>> ChildChannel::start(ChildSpec spec) {
  process::SpawnOptions options;
  options.argv.push_back(spec.program);
  options.argv.insert(options.argv.end(), spec.args.begin(), spec.args.end());
  options.program = spec.program;
  options.cwd = spec.cwd;
  for (auto name : withheld_variables()) options.env.push_back({std::string(name), std::nullopt});
  if (spec.path) options.env.push_back({"PATH", *spec.path});
  options.in = process::Stdio::pipe;
  options.out = process::Stdio::pipe;
  options.err = spec.capture_stderr ? process::Stdio::pipe : process::Stdio::null;
  options.register_child = true;
  options.new_process_group = true;

  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return fail(Error(std::strerror(errno)).context("start " + spec.program));

  auto child = process::spawn(options);
  if (!child) {
    ::close(stop[0]);
    ::close(stop[1]);
    return fail(child.error());
  }
  auto state = std::make_shared<State>(*std::move(child));
  state->roots = std::move(spec.roots);
  state->tag = std::move(spec.tag);
  state->on_notification = std::move(spec.on_notification);
  state->pid = static_cast<std::uint32_t>(state->child.pid());
  state->in_fd = state->child.take_stdin();
  state->out_fd = state->child.take_stdout();
  state->err_fd = state->child.take_stderr();
  state->stop_read = stop[0];
  state->stop_write = stop[1];
  State* s = state.get();
  if (state->err_fd >= 0) {
    state->tail_done = false;
    state->err_reader = std::thread([s] { s->read_stderr(); });
  }
  state->reader = std::thread([s] { s->read_stdout(); });
  return std::unique_ptr<ChildChannel>(new ChildChannel(std::move(state)));
}

std::uint32_t ChildChannel::pid() const { return state_->pid; }

bool ChildChannel::running() const {
  {
    // The end of its output counts as gone: the child may not be reapable
    // yet, but it will answer nothing more.
    std::lock_guard lock(state_->pending_mutex);
    if (state_->closed) return false;
  }
  std::lock_guard lock(state_->child_mutex);
  if (state_->released) return false;
  return !state_->exited();
}

Result<json> ChildChannel::request(std::int64_t id, const json& message,
                                   std::optional<std::chrono::milliseconds> limit) {
  State& s = *state_;
  auto waiter = std::make_shared<State::Waiter>();
  auto reply = waiter->get_future();
  const std::string key = id_key(id);
  {
    std::lock_guard lock(s.pending_mutex);
    // Nothing is written to a channel that has closed: the request is unsent.
    if (s.closed) return fail(Error(s.closed->message(), static_cast<int>(ChannelFailure::unsent)));
    s.pending[key] = waiter;
  }
  auto forget = [&] {
    std::lock_guard lock(s.pending_mutex);
    auto it = s.pending.find(key);
    if (it == s.pending.end() || it->second != waiter) return false;
    s.pending.erase(it);
    return true;
  };
  if (auto st = s.write_line(message); !st) {
    // The reader may have ended the request meanwhile; the write's failure
    // says more: the request did not reach the server whole.
    (void)forget();
    return fail(st.error());
  }
  if (!limit) return reply.get();
  if (reply.wait_for(*limit) == std::future_status::ready) return reply.get();
  if (!forget()) return reply.get();  // answered just now
  const json cancelled = util::jsonrpc::notification(
      "notifications/cancelled", json{{"reason", "Request timed out"}, {"requestId", id}});
  (void)s.write_line(cancelled);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit).count();
  return fail(s.with_tail(ChannelFailure::timed_out,
                          fmt::format("Server response timed out after {} seconds", seconds)));
}

Status ChildChannel::send(const json& message) { return state_->write_line(message); }

std::string ChildChannel::stderr_tail() const { return state_->stderr_tail(); }

void ChildChannel::release() {
  State& s = *state_;
  {
    std::lock_guard lock(s.child_mutex);
    if (s.released) return;
    s.released = true;
  }
  s.close_with(failure(ChannelFailure::closed, "Server closed connection"));
  std::unique_lock writing(s.write_mutex, std::defer_lock);
  const bool closed_input = writing.try_lock_for(std::chrono::seconds(2));
  if (closed_input) {
    close_fd(s.in_fd);
    writing.unlock();
  }
  {
    std::lock_guard lock(s.child_mutex);
    auto wait_until = [&](Clock::time_point deadline) {
      for (;;) {
        if (s.exited()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    const pid_t group = static_cast<pid_t>(s.pid);
    if (!closed_input || !wait_until(Clock::now() + std::chrono::seconds(2))) {
      ::kill(-group, SIGTERM);
      (void)wait_until(Clock::now() + std::chrono::seconds(1));
    }
    // The leader is not reaped yet, so the group id is still ours: whatever
    // the server left running in its group goes with it.
    ::kill(-group, SIGKILL);
    (void)s.child.wait();  // reaps it and takes it out of the child list
  }
  if (!closed_input) {
    // The blocked write has failed now that the child is gone.
    std::lock_guard lock(s.write_mutex);
    close_fd(s.in_fd);
  }
  if (s.stop_write >= 0) {
    char byte = 1;
    (void)!::write(s.stop_write, &byte, 1);
  }
  if (s.reader.joinable()) s.reader.join();
  if (s.err_reader.joinable()) s.err_reader.join();
  close_fd(s.out_fd);
  close_fd(s.err_fd);
  close_fd(s.stop_read);
  close_fd(s.stop_write);
}

}  // namespace orv::mcp_client
