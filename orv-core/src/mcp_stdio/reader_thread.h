// Reading the replies of an MCP server started as a child process: one JSON
// message per line on the child's standard output.
//
// The MCP client runs reader_thread() on a thread of its own once per
// awaited reply and gets the reader back for the next one, with whatever it
// had already buffered. A ChildReader is move-only and used by one thread at
// a time.
#pragma once

#include <future>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_stdio {

// A buffered line reader over a child's output pipe; owns the descriptor.
class ChildReader {
 public:
  explicit ChildReader(int fd) : fd_(fd) {}
  ChildReader(ChildReader&& other) noexcept;
  ChildReader& operator=(ChildReader&& other) noexcept;
  ChildReader(const ChildReader&) = delete;
  ChildReader& operator=(const ChildReader&) = delete;
  ~ChildReader();

  // The next line without its line end; the last line may lack one.
  // Nothing at the end of the output; the system's reason on a read error.
  Result<std::optional<std::string>> read_line();

 private:
  int fd_ = -1;
  std::string buffered_;  // bytes read past the last line handed out
};

using ReplyChannel = std::promise<Result<nlohmann::json>>;

// Reads lines until one parses as JSON and sends it, returning the reader.
// Blank lines and lines that are not JSON are skipped. A read error sends
// "Read error: {reason}" and the end of the output "Server closed
// connection"; the reader is not returned then.
std::optional<ChildReader> reader_thread(ChildReader reader, ReplyChannel& channel);

}  // namespace orv::mcp_stdio
