// The server's event stream of a Streamable HTTP session; see
// http_event_stream.h.
#include "mcp_client/http_event_stream.h"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp_client/debug_log.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/sse_body.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

// The state the client's callbacks of one GET write to.
struct Transfer {
  // Both pointers lead into the HttpEventStream itself, so the last event id outlives this GET and
  // is there for the next one.
  std::function<void(const json&)>* on_request = nullptr;
  std::optional<std::string>* last_event_id = nullptr;
  long status = 0;
  std::string content_type;
  bool checked = false;
  bool event_stream = false;
  SseEventReader reader;

  // The type is lower-cased so the search in take_body ignores case; a missing header becomes "",
  // which never matches.
  void take_head(const net::HttpHead& head) {
    status = head.status;
    content_type = util::to_lower(head.header("content-type").value_or(""));
  }

  // False ends the transfer.
  bool take_body(std::string_view chunk) {
    if (!checked) {
      checked = true;
      // The type is searched for, not compared, so "text/event-stream; charset=utf-8" passes as
      // well.
      event_stream = status >= 200 && status < 300 && content_type.find("text/event-stream") != std::string::npos;
    }
    if (!event_stream) return true;  // an error body: only its status counts
    // One chunk may complete several events or none; an unfinished event stays in the reader until
    // a later chunk ends it.
    std::vector<SseEvent> events;
    reader.feed(chunk, events);
    // One event that never ends is refused like any answer above the limit.
    if (reader.buffered() > kMaxHttpAnswerBytes) return false;
    for (const auto& event : events) dispatch(event);
    return true;
  }

  void dispatch(const SseEvent& event) {
    // The id is kept before the message is judged, so notifications and ignored events also move
    // the point from which a reopened stream resumes.
    if (event.id) *last_event_id = event.id;
    auto parsed = util::parse_json(event.data);
    // Text that does not parse becomes a JSON null, which fails the object test below and is
    // ignored like any other non-message.
    json message = parsed ? std::move(*parsed) : json();
    if (!message.is_object() || !message.contains("method")) {
      debug_line(fmt::format("🔍 [HTTP stream] Ignored event: {}", event.data));
      return;
    }
    if (message.contains("id")) {
      debug_line(fmt::format("🔍 [HTTP stream] Server request: {}", message["method"].dump()));
      (*on_request)(message);
    } else {
      debug_line(fmt::format("🔍 [HTTP stream] Notification: {}", message["method"].dump()));
    }
  }
};

}  // namespace

HttpEventStream::HttpEventStream(HttpEventStreamInputs inputs) : inputs_(std::move(inputs)) {
  // With no usable interrupt no thread is started; ended_ is set so that wait_settled returns at
  // once instead of running to its limit.
  if (!interrupt_.usable()) {
    ended_ = true;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

HttpEventStream::~HttpEventStream() { stop(); }

void HttpEventStream::stop() {
  {
    std::lock_guard lock(mutex_);
    // stop_ must be set before the two wake-ups below: the woken thread asks stopping() to tell a
    // stop from a dropped stream.
    stop_ = true;
  }
  changed_.notify_all();
  // changed_ wakes a thread in its reopening pause, the interrupt one inside a transfer. The join
  // comes after the lock is released, since run() needs mutex_ to finish.
  interrupt_.trigger();
  if (thread_.joinable()) thread_.join();
}

bool HttpEventStream::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool HttpEventStream::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void HttpEventStream::mark_settled() {
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  changed_.notify_all();
}

bool HttpEventStream::wait_settled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // ended_ counts as settled too, for a stream that never got a thread.
  return changed_.wait_for(lock, limit, [&] { return settled_ || ended_; });
}

bool HttpEventStream::pause_or_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, d, [&] { return stop_; });
}

void HttpEventStream::run() {
  while (!stopping()) {
    const bool again = open_once();
    // Covers an attempt that failed before any headers came, which on_head would never report;
    // setting it again is harmless.
    mark_settled();
    if (!again || pause_or_stop(inputs_.reopen_wait)) break;
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool HttpEventStream::open_once() {
  HttpHeaderList headers = inputs_.headers ? inputs_.headers() : HttpHeaderList{};
  headers.emplace_back("Accept", "text/event-stream");
  if (last_event_id_) headers.emplace_back("Last-Event-ID", *last_event_id_);
  Transfer t;
  t.on_request = &inputs_.on_request;
  t.last_event_id = &last_event_id_;
  net::HttpRequest request;
  request.url = inputs_.url;
  request.headers = std::move(headers);
  request.on_head = [this, &t](const net::HttpHead& head) {
    t.take_head(head);
    // An open stream keeps send() from returning until it drops, so waiters are released here, at
    // the headers.
    mark_settled();
  };
  request.on_body = [&t](std::string_view chunk, const net::HttpHead&) { return t.take_body(chunk); };
  // Stopping the stream wakes the transfer at once.
  request.interrupt = &interrupt_;
  net::HttpPolicy policy;
  policy.connect_timeout = std::chrono::milliseconds(10000);
  debug_line(fmt::format("🔌 [HTTP stream] Opening GET {}{}", inputs_.url,
                         last_event_id_ ? " (Last-Event-ID " + *last_event_id_ + ")" : std::string()));
  const net::HttpResponse got = net::HttpClient().send(request, policy);
  // Asked before the result is read, because an interrupted transfer would otherwise pass for a
  // failure worth reopening.
  if (stopping()) return false;
  if (got.failure == net::HttpFailure::Setup) {
    debug_line(fmt::format("⚠️  [HTTP stream] Not opened: {}", got.message));
    return false;
  }
  t.status = got.status();  // set by a status line even when its headers never ended

  if (t.status == 0) {
    debug_line(fmt::format("⚠️  [HTTP stream] Connection failed: {}, reopening", got.reason));
    return true;
  }
  if (t.status == 405) {
    debug_line("ℹ️  [HTTP stream] The server offers no event stream (405)");
    return false;
  }
  // Must precede the event_stream test, which a 5xx also fails and which gives up for good.
  if (t.status >= 500) {
    debug_line(fmt::format("⚠️  [HTTP stream] HTTP {}, reopening", t.status));
    return true;
  }
  if (!t.event_stream) {
    debug_line(fmt::format("ℹ️  [HTTP stream] Not opened: HTTP {} ({})", t.status, t.content_type));
    return false;
  }
  // Only a stream that had been delivering gets here, including one that take_body cut off for an
  // oversized event.
  debug_line(fmt::format("⚠️  [HTTP stream] Dropped ({}), reopening", got.reason));
  return true;
}

}  // namespace orv::mcp_client
