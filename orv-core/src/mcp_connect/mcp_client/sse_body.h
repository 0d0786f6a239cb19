// Server-sent events as the HTTP transport reads them: the whole-body reader
// of an event-stream answer holding one message, and an incremental reader
// that splits a stream into events as its bytes arrive. Pure; not
// synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::mcp_client {

// The JSON text carried by the "data:" lines of an event-stream body read to
// its end: the data pieces joined without a separator, checked to parse.
// Fails with "No data: lines found in SSE response" or "Invalid JSON in SSE
// data: {parser message}".
Result<std::string> parse_sse_response(std::string_view body);

// One dispatched event: its type ("message" when none was named), its data
// lines joined by "\n", and its "id:" when it had one.
struct SseEvent {
  std::string event = "message";
  std::string data;
  std::optional<std::string> id;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// Splits an event stream into events: feed it bytes as they arrive; each
// blank line ends an event (one without data lines is dropped). Lines end in
// "\n", "\r\n" or "\r"; comments (":") and unknown fields are ignored.
class SseEventReader {
 public:
  // Appends the events completed by `chunk` to `out`.
  void feed(std::string_view chunk, std::vector<SseEvent>& out);
  // The end of the stream: an event still open is dispatched when it has
  // data.
  void finish(std::vector<SseEvent>& out);
  // Bytes held for an incomplete line or event.
  std::size_t buffered() const { return line_.size() + data_.size(); }

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);

  std::string line_;
  bool after_cr_ = false;
  std::string event_;
  std::string data_;
  bool has_data_ = false;
  std::optional<std::string> id_;
};

}  // namespace orv::mcp_client
