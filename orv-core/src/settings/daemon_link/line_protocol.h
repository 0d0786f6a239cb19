// The daemon's line protocol: one request line per connection, at most one
// reply line, then the connection closes.
//
// A request is one JSON object on one line of UTF-8 ended by a line feed;
// its "cmd" (a string, else the empty name) names the command and its
// "payload" carries the arguments. A reply is one JSON object written
// compactly with the keys of every object in ascending byte order, followed
// by one line feed: {"data":...,"ok":true} or {"error":"...","ok":false}
// (a few commands put their own keys beside "ok"). docs/daemon-protocol.md
// describes the format for the other programs that speak it.
//
// The functions here are pure or work on one descriptor that the caller
// owns; all are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::daemon_link {

// The read buffer of a connection; an ordinary request fits in one read.
inline constexpr std::size_t kReadBufferBytes = 8192;
// Longest request line the daemon reads; a longer one is dropped unanswered.
inline constexpr std::size_t kMaxRequestBytes = 16u << 20;
// How long the daemon waits for a whole request line.
inline constexpr std::chrono::milliseconds kRequestReadLimit{5000};
// The command name of a request that is not JSON, in log lines.
inline constexpr std::string_view kUnparseable = "<unparseable>";

// What reading one request line came to.
struct LineRead {
  enum class Kind {
    line,       // `line` holds the bytes up to and including the first LF
                // (or up to the end of input), valid UTF-8
    timed_out,  // no whole line within the limit
    closed,     // the peer closed without sending a byte
    too_long,   // more than the byte limit before any LF
    failed,     // a read error, or bytes that are not UTF-8 (`error`)
  };
  Kind kind = Kind::closed;
  std::string line;
  Error error;
};

// Reads one line from `fd` through a buffer of kReadBufferBytes, giving up
// once `limit` has passed since the call began or more than `max_bytes`
// have arrived without a line feed. Bytes after the first LF are not read.
LineRead read_request_line(int fd, std::chrono::milliseconds limit = kRequestReadLimit,
                           std::size_t max_bytes = kMaxRequestBytes);

// Trims white space at both ends of a request line and parses the rest as
// exactly one JSON value. The error is the reply's text: "invalid JSON: "
// and the parser's message, or "invalid JSON: nesting deeper than 256".
Result<nlohmann::json> parse_request(std::string_view line);

// The command name of a request value: its "cmd" when that is a string,
// else "" (arrays, strings and objects without "cmd" alike).
std::string command_name(const nlohmann::json& request);

// {"ok": false, "error": message}.
nlohmann::json failure_reply(std::string_view message);
// {"ok": true, "data": data}.
nlohmann::json success_reply(nlohmann::json data);

// The reply as its line: compact JSON, keys in ascending byte order, one
// LF. Fails when the value holds text that is not UTF-8.
Result<std::string> encode_reply(const nlohmann::json& reply);

// Writes all of `bytes` to `fd` (never raising SIGPIPE). A peer that has
// gone is not an error worth a line; any other failure is logged as
// "[qo daemon] reply to `<cmd>` failed to write (<n> bytes): <error>".
// Never fails towards the caller.
void write_reply(int fd, std::string_view cmd, std::string_view bytes);

// True when DEBUG is set to any value that is valid UTF-8 (empty included).
bool debug_enabled();

}  // namespace orv::daemon_link
