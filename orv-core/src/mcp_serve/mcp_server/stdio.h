// The MCP server over standard input and output: one JSON-RPC message per
// input line, one compact reply line per request on standard output, for the
// one client that started the process.
//
// Bad input is answered, never dropped, so a client is never left waiting:
// a line that is not JSON, not UTF-8 or nested deeper than 128 levels gets
// -32700 "Parse error" with id null; a value that is not an object (a batch
// included) or an object without a string "method" gets -32600 "Invalid
// Request"; a line over 16 MiB is discarded and answered -32600. Messages are
// handled one at a time in arrival order. Every audited `tools/call` leaves
// its egress-audit row before its reply is written.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/line_splitter.h"

namespace orv::tool_call {
struct Subject;
}
namespace orv::mcp_server {

class ToolProfile;
struct ServerContext;

// The longest input line served, without its "\n": 16 MiB.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

// Splits a byte stream into lines, keeping at most `max_line` bytes of one
// line: a longer line is dropped as it streams and reported once its end
// arrives. Used by one thread at a time.
class LineSplitter {
 public:
  struct Event {
    enum class Kind { Line, TooLong };
    Kind kind = Kind::Line;
    std::string_view line;  // Line: the bytes before "\n"; valid until the next call
  };
  using Sink = std::function<Status(const Event&)>;

  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : lines_(max_line) {}

  // Hands every line completed by `bytes` to `sink`, in order; stops at and
  // returns the first error the sink returns.
  Status push(std::string_view bytes, const Sink& sink);
  // End of input: a last line without "\n" (or its too-long report).
  Status finish(const Sink& sink);

 private:
  util::BoundedLineSplitter lines_;
};

// What the transport makes of one input line: the reply to write, or
// nothing (a blank line, a notification, an answer not to be sent).
// `subject` and the context's `db` receive the audit rows.
std::optional<nlohmann::json> answer_line(std::string_view line, const ServerContext& context,
                                          const ToolProfile& profile,
                                          const tool_call::Subject& subject);

// The reply to a line dropped for its length: -32600 with id null.
nlohmann::json too_long_reply();

// Serves `in_fd` to `out_fd` until the end of input: prunes audit rows older
// than 30 days, then answers line by line. Fails when reading or writing
// fails (the message names which).
Status serve_stdio(int in_fd, int out_fd, const ServerContext& context,
                   const ToolProfile& profile, const tool_call::Subject& subject);

// serve_stdio over the process's standard input and output.
Status run_stdio(const ServerContext& context, const ToolProfile& profile,
                 const tool_call::Subject& subject);

}  // namespace orv::mcp_server
