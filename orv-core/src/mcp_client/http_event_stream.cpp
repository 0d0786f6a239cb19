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

// The state libcurl's callbacks of one GET write to.
struct Transfer {
  // This pointer and the next refer to members of the HttpEventStream, so an id stored during one
  // GET is still there for the next.
  std::function<void(const json&)>* on_request = nullptr;
  std::optional<std::string>* last_event_id = nullptr;
  std::function<void()> on_headers;  // the final answer's headers have all arrived
  long status = 0;
  std::string content_type;
  bool checked = false;
  bool event_stream = false;
  SseEventReader reader;

  // libcurl calls this once per header line. Any return value other than the byte count it passed
  // in would abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      // The blank line after a final (not 1xx) status ends its headers.
      if (t.status >= 200 && t.on_headers) t.on_headers();
      return size * count;
    }
    if (line.starts_with("HTTP/")) {
      const auto sp = line.find(' ');
      // Takes the three characters after the first space: "HTTP/1.1 200 OK" and "HTTP/2 200" both
      // give 200. A line without a space gives 0.
      t.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      // Each status line starts a new set of headers, so a type seen with an interim 1xx answer
      // must not carry over to the final one.
      t.content_type.clear();
      return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && util::ascii_iequals(line.substr(0, colon), "content-type")) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      t.content_type = util::to_lower(value);
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Decided once, on the first piece of body, when the status and the headers are already known.
    if (!t.checked) {
      t.checked = true;
      t.event_stream = t.status >= 200 && t.status < 300 && t.content_type.find("text/event-stream") != std::string::npos;
    }
    if (!t.event_stream) return n;  // an error body: only its status counts
    std::vector<SseEvent> events;
    // An event may be split over several calls; the reader holds the unfinished part and hands out
    // the events that are complete.
    t.reader.feed(std::string_view(data, n), events);
    // One event that never ends is refused like any answer above the limit.
    if (t.reader.buffered() > kMaxHttpAnswerBytes) return 0;
    for (const auto& event : events) t.dispatch(event);
    return n;
  }

  void dispatch(const SseEvent& event) {
    // Stored before the data is looked at, so an event that is ignored below still moves the point
    // from which the next GET resumes.
    if (event.id) *last_event_id = event.id;
    auto parsed = util::parse_json(event.data);
    // Text that does not parse becomes a null value, which the object test below turns away.
    json message = parsed ? std::move(*parsed) : json();
    if (!message.is_object() || !message.contains("method")) {
      debug_line(fmt::format("🔍 [HTTP stream] Ignored event: {}", event.data));
      return;
    }
    // In JSON-RPC a message with a method and an id expects an answer, so it goes to the callback;
    // one without an id is a notification and is only logged.
    if (message.contains("id")) {
      debug_line(fmt::format("🔍 [HTTP stream] Server request: {}", message["method"].dump()));
      (*on_request)(message);
    } else {
      debug_line(fmt::format("🔍 [HTTP stream] Notification: {}", message["method"].dump()));
    }
  }
};

}  // namespace

// Builds the list by hand and gives it to a CurlList only at the end, so each early return has to
// free what was built so far.
Result<net::CurlList> http_header_list(const HttpHeaderList& headers) {
  curl_slist* raw = nullptr;
  for (const auto& [name, value] : headers) {
    const auto bad = [](std::string_view s) {
      return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
    };
    // A line break would start another header, a NUL would cut the text at c_str(), and a colon in
    // the name would shift where the value begins.
    if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos) {
      curl_slist_free_all(raw);
      return fail(fmt::format("invalid request header {}", json(name).dump()));
    }
    // On failure libcurl returns null and leaves the old list as it was, so `raw` is overwritten
    // only after the check.
    curl_slist* next = curl_slist_append(raw, (name + ": " + value).c_str());
    if (next == nullptr) {
      curl_slist_free_all(raw);
      return fail("out of memory building the request headers");
    }
    raw = next;
  }
  return net::CurlList(raw);
}

// The thread starts last, when the other steps have succeeded, and it captures `this`, so the
// object must stay at its address. Without a multi handle there is no thread, and the stream
// counts as ended from the start.
HttpEventStream::HttpEventStream(HttpEventStreamInputs inputs)
    : inputs_(std::move(inputs)), multi_(nullptr, &curl_multi_cleanup) {
  net::curl_global_once();
  multi_.reset(curl_multi_init());
  if (!multi_) {
    ended_ = true;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

HttpEventStream::~HttpEventStream() { stop(); }

// Wakes the thread wherever it may be waiting, on the condition variable or in curl_multi_poll(),
// and then joins it. A second call is harmless because joinable() is then false. It must not be
// called from on_request, which runs on the thread being joined.
void HttpEventStream::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // libcurl remembers a wakeup that arrives while no poll is running, so one sent between the
  // stopping() test and the poll is not lost.
  if (multi_) curl_multi_wakeup(multi_.get());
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

// Called when the final headers arrive and again after every attempt, so a waiter is released by a
// failed connection as well. The flag is never cleared.
void HttpEventStream::mark_settled() {
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  changed_.notify_all();
}

// True once a first attempt has been answered or has failed, or the thread has ended; false only
// when the limit passes first. It does not tell whether a stream is open.
bool HttpEventStream::wait_settled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return settled_ || ended_; });
}

// Sleeps between attempts but returns true at once when stop() is called, so shutting down does
// not wait out the pause.
bool HttpEventStream::pause_or_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, d, [&] { return stop_; });
}

// Repeats the GET until open_once() says that another try is pointless or stop() is called. Every
// way out of the loop sets ended_, which also releases wait_settled().
void HttpEventStream::run() {
  while (!stopping()) {
    const bool again = open_once();
    mark_settled();
    if (!again || pause_or_stop(inputs_.reopen_wait)) break;
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

// Runs one GET from start to finish on the worker thread and returns whether to try again. The
// callbacks run inside curl_multi_perform() on this same thread, which is why last_event_id_ is
// used without the lock.
bool HttpEventStream::open_once() {
  // Asked for anew on every attempt, so headers that have changed since the last one are picked
  // up.
  HttpHeaderList headers = inputs_.headers ? inputs_.headers() : HttpHeaderList{};
  headers.emplace_back("Accept", "text/event-stream");
  if (last_event_id_) headers.emplace_back("Last-Event-ID", *last_event_id_);
  auto list = http_header_list(headers);
  if (!list) {
    debug_line(fmt::format("⚠️  [HTTP stream] Not opened: {}", list.error().message()));
    return false;
  }
  const net::CurlEasy easy(curl_easy_init());
  if (!easy) return false;
  Transfer t;
  t.on_request = &inputs_.on_request;
  t.last_event_id = &last_event_id_;
  t.on_headers = [this] { mark_settled(); };
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, inputs_.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx status reaches the checks below and ends the stream.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals, which are not suited to a process with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only connecting has a limit, 10 seconds. The transfer itself has none, because an event stream
  // may stay open and quiet for long.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // libcurl does not copy this list, so `list` has to live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list->get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  debug_line(fmt::format("🔌 [HTTP stream] Opening GET {}{}", inputs_.url,
                         last_event_id_ ? " (Last-Event-ID " + *last_event_id_ + ")" : std::string()));

  CURLM* multi = multi_.get();
  curl_multi_add_handle(multi, h);
  CURLcode result = CURLE_OK;
  bool done = false;
  // Driven through the multi interface because a blocking curl_easy_perform() could not be woken
  // by stop() while the server is silent.
  while (!done && !stopping()) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        result = m->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Returns on network activity, on the wakeup from stop(), or after at most one second.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Must come before `easy` is cleaned up at the end of the function, and it leaves the multi
  // handle free for the next attempt.
  curl_multi_remove_handle(multi, h);
  if (stopping()) return false;

  // No status line was read, so no answer came at all, for instance because the connection was
  // refused; that may pass, so it is tried again.
  if (t.status == 0) {
    debug_line(fmt::format("⚠️  [HTTP stream] Connection failed: {}, reopening", curl_easy_strerror(result)));
    return true;
  }
  // In Streamable HTTP a server answers 405 when it offers no stream on GET, so asking again would
  // be useless.
  if (t.status == 405) {
    debug_line("ℹ️  [HTTP stream] The server offers no event stream (405)");
    return false;
  }
  // A server error such as 503 may be temporary, unlike the 4xx answers that fall through to the
  // next check and end the stream.
  if (t.status >= 500) {
    debug_line(fmt::format("⚠️  [HTTP stream] HTTP {}, reopening", t.status));
    return true;
  }
  if (!t.event_stream) {
    debug_line(fmt::format("ℹ️  [HTTP stream] Not opened: HTTP {} ({})", t.status, t.content_type));
    return false;
  }
  // The stream was open and then ended, by either side or by the size limit in on_body(). The next
  // GET carries the last event id, if one was seen, so that the server can resume from there.
  debug_line(fmt::format("⚠️  [HTTP stream] Dropped ({}), reopening", curl_easy_strerror(result)));
  return true;
}

}  // namespace orv::mcp_client
