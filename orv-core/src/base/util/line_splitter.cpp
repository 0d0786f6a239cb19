// The bounded line splitter; see line_splitter.h.
#include "util/line_splitter.h"

namespace orv::util {

Status BoundedLineSplitter::push(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    const bool complete = newline != std::string_view::npos;
    bytes.remove_prefix(complete ? newline + 1 : bytes.size());

    if (!discarding_ && buffer_.size() + piece.size() > max_line_) {
      // Give the memory back at once: the line may be far larger still.
      discarding_ = true;
      std::string().swap(buffer_);
      if (auto s = sink(Event{.kind = Event::Kind::Overflow, .line = {}}); !s) return s;
    }
    if (discarding_) {
      if (!complete) continue;
      discarding_ = false;
      if (auto s = sink(Event{.kind = Event::Kind::DroppedEnd, .line = {}}); !s) return s;
      continue;
    }
    if (!complete) {
      buffer_.append(piece);
      continue;
    }
    Status s;
    if (buffer_.empty()) {
      s = sink(Event{.kind = Event::Kind::Line, .line = piece});
    } else {
      buffer_.append(piece);
      s = sink(Event{.kind = Event::Kind::Line, .line = buffer_});
      buffer_.clear();
    }
    if (!s) return s;
  }
  return {};
}

Status BoundedLineSplitter::finish(const Sink& sink) {
  Status s;
  if (discarding_)
    s = sink(Event{.kind = Event::Kind::DroppedEnd, .line = {}});
  else if (!buffer_.empty())
    s = sink(Event{.kind = Event::Kind::Line, .line = buffer_});
  discarding_ = false;
  std::string().swap(buffer_);
  return s;
}

}  // namespace orv::util
