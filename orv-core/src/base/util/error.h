// The one error type of orv: a message with the chain of causes beneath it.
//
// Failures travel as values (`Result<T>`); a step that adds meaning wraps the
// failure it got with a short context message, and the one place that prints
// errors shows the whole chain joined by ": ". Error is a plain value type:
// copyable, movable and safe to hand between threads.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace orv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // `code` names the kind of failure where the source has one (SQLite's
  // extended result code, say); 0 when it has none.
  Error(std::string message, int code) : message_(std::move(message)), code_(code) {}

  // The outermost message (what a caller that shows one line shows).
  const std::string& message() const { return message_; }
  // The underlying causes, nearest first.
  const std::vector<std::string>& causes() const { return causes_; }
  int code() const { return code_; }

  // Returns a new error whose message is `message` and whose causes are this
  // error's message followed by its own causes.
  Error context(std::string message) const& {
    Error outer(std::move(message), code_);
    outer.causes_.reserve(causes_.size() + 1);
    outer.causes_.push_back(message_);
    outer.causes_.insert(outer.causes_.end(), causes_.begin(), causes_.end());
    return outer;
  }

  // The message followed by each cause, joined by ": ".
  std::string chain() const {
    std::string out = message_;
    for (const auto& c : causes_) {
      out += ": ";
      out += c;
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  int code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure: `return fail("bad {}", x);` needs fmt at
// the call site, so this takes a finished message.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// A new error holding only `error`'s outermost message, without its causes.
inline Error rewrap_message(const Error& error) { return Error(error.message()); }

}  // namespace orv
