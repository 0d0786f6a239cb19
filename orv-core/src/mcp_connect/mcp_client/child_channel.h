// The channel to an MCP server run as a child process: JSON-RPC messages as
// lines on its standard input and output. Every stdio transport (the pooled
// connection, the one-shot client, the Docker gateway) talks through one.
//
// One reader thread per child reads every line and hands a reply to the
// request waiting for its id; notifications go to the caller's hook (and a
// DEBUG line) and are never taken for an answer; a reply nobody waits for is
// dropped. Requests the server sends are answered at once: roots/list with
// the channel's roots, ping with {}, anything else with -32601 "Method not
// found". Writes are serialised, so lines never interleave. Standard error is
// drained all the time and its last 4 KiB are kept as the tail.
//
// Thread-safe: request(), send() and the queries may be called from several
// threads at once. Destroying the channel releases the child: standard input
// is closed, the child gets 2 s to end, then its process group gets SIGTERM
// and SIGKILL, and it leaves the process-wide child list.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"
#include "util/line_splitter.h"

namespace orv::mcp_client {

// A folder the server may see, as roots/list lists it.
struct ChildRoot {
  std::string uri;
  std::string name;
  friend bool operator==(const ChildRoot&, const ChildRoot&) = default;
};

// The kinds of failure of a request, in Error::code(), so that a transport
// can word them its own way.
enum class ChannelFailure : int {
  closed = 0x4d430100,  // "Server closed connection": end of the child's output
  read_error,           // "Read error: {}"
  timed_out,            // "Server response timed out after {} seconds"
  too_large,            // "message from server exceeds 64 MiB"
  write_failed,         // the write's own text
  unsent,               // "Server closed connection" before the request was written
                        // whole: the server never got it
};

// The longest line a server may send; a longer one is discarded and fails
// the requests waiting at that moment.
inline constexpr std::size_t kMaxServerLine = std::size_t{64} << 20;
// How much of the child's standard error is kept.
inline constexpr std::size_t kStderrTailBytes = 4096;

struct ChildSpec {
  // What to start: a bare name is looked up on the child's PATH.
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; this process's own when unset.
  std::optional<std::filesystem::path> cwd;
  // The child's PATH; inherited when unset (see find_node.h).
  std::optional<std::string> path;
  // False: standard error goes to /dev/null and the tail stays empty.
  bool capture_stderr = true;
  // The answer to the server's roots/list requests.
  std::vector<ChildRoot> roots;
  // Prefix of the DEBUG lines, e.g. "[STDIO Connection]".
  std::string tag = "[STDIO Connection]";
  // Called on the reader thread for every notification the server sends
  // (after its DEBUG line). Must not call back into the channel's request().
  std::function<void(const nlohmann::json&)> on_notification;
};

// The variables taken out of every child's environment: orv's own secrets.
std::vector<std::string_view> withheld_variables();

class ChildChannel {
 public:
  // Starts the child with piped standard streams, in a process group of its
  // own, registered in the child list, and starts its reader threads. Fails
  // with the system's text when the program cannot be started.
  static Result<std::unique_ptr<ChildChannel>> start(ChildSpec spec);

  ~ChildChannel();
  ChildChannel(const ChildChannel&) = delete;
  ChildChannel& operator=(const ChildChannel&) = delete;

  std::uint32_t pid() const;
  // Whether the child still runs (not reaped, not at the end of its output).
  bool running() const;

  // Writes `message` (a request carrying "id": `id`) as one line and waits
  // for the reply with that id, at most `limit` (no limit when unset).
  // Returns the whole reply object ("result" or "error" inside: judging it
  // is the caller's). On a time-out sends notifications/cancelled for the id
  // and drops its late reply; the channel stays usable. Failures carry a
  // ChannelFailure code; "Server closed connection", "Read error: ..." and
  // the time-out have the stderr section appended when the tail is not
  // empty: "\n--- MCP server stderr (tail) ---\n<tail>".
  Result<nlohmann::json> request(std::int64_t id, const nlohmann::json& message,
                                 std::optional<std::chrono::milliseconds> limit);
  // Writes one message (a notification) without waiting for anything.
  Status send(const nlohmann::json& message);

  // The last 4 KiB the child wrote to standard error, invalid UTF-8 replaced
  // by U+FFFD, trimmed of white space at both ends.
  std::string stderr_tail() const;

  // Ends the child now (as the destructor does); later requests fail with
  // "Server closed connection".
  void release();

  struct State;

 private:
  explicit ChildChannel(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The reply to a server's request (one that carries "method" and "id"):
// roots/list gives the roots, ping {}, anything else -32601 "Method not
// found". Pure.
nlohmann::json answer_server_request(const nlohmann::json& request,
                                     const std::vector<ChildRoot>& roots);

// Splits a child's output into lines. Feed it bytes as they arrive; it gives
// back each complete line, without its line feed and trimmed of white space,
// and reports a line longer than kMaxServerLine once (its bytes dropped up
// to the next line feed). Used by the reader thread; pure and not
// synchronised.
class LineSplitter {
 public:
  struct Line {
    std::string text;
    bool too_large = false;
  };
  explicit LineSplitter(std::size_t max_line = kMaxServerLine) : lines_(max_line) {}
  // Appends `bytes` and moves every complete line to `out`.
  void feed(std::string_view bytes, std::vector<Line>& out);
  // At the end of the output: the unterminated last line, if any.
  std::optional<Line> finish();

 private:
  util::BoundedLineSplitter lines_;
};

// What one line of a server's output is, for the dispatch.
enum class LineKind {
  skipped,         // blank, not JSON, or not an object
  reply,           // no "method": an answer to one of our requests
  server_request,  // "method" and "id"
  notification,    // "method" without "id"
};
struct ClassifiedLine {
  LineKind kind = LineKind::skipped;
  // The parsed message, an object unless skipped (then null).
  std::shared_ptr<nlohmann::json> message;
  // For a reply: the key of its "id" (its compact JSON text; "null" without).
  std::string id_key;
};
ClassifiedLine classify_line(std::string_view line);

// The key under which request() waits for id `id`.
std::string id_key(std::int64_t id);

}  // namespace orv::mcp_client
