// Splitting a byte stream into lines of bounded length, for the line
// protocols that read from a peer they do not trust to end its lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::util {

// Keeps at most `max_line` bytes of one line (its "\n" aside). A longer line
// is dropped as it streams, and the sink hears of it twice: once when it
// passes the limit (`Overflow`) and once when its end arrives or the input
// ends (`DroppedEnd`), so a caller can report it at whichever moment suits
// it. Lines are handed out as they are, "\r" and spaces included. Not
// synchronised: used by one thread at a time.
class BoundedLineSplitter {
 public:
  struct Event {
    enum class Kind { Line, Overflow, DroppedEnd };
    Kind kind = Kind::Line;
    std::string_view line;  // Line: the bytes before "\n"; valid during the call only
  };
  using Sink = std::function<Status(const Event&)>;

  explicit BoundedLineSplitter(std::size_t max_line) : max_line_(max_line) {}

  // Hands every event of `bytes` to `sink`, in order; stops at and returns
  // the first error the sink returns.
  Status push(std::string_view bytes, const Sink& sink);
  // End of input: a last line without "\n", or the end of a dropped one.
  // The splitter is empty afterwards.
  Status finish(const Sink& sink);

 private:
  std::size_t max_line_;
  std::string buffer_;
  bool discarding_ = false;
};

}  // namespace orv::util
