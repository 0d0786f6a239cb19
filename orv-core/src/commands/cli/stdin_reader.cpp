// Whole-input reads on a detached thread.
#include "cli/stdin_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/text.h"

namespace orv::cli {

void stdin_reader_thread(std::promise<Result<std::string>> channel) {
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      channel.set_value(fail(std::strerror(errno)));
      return;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!util::is_valid_utf8(text)) {
    channel.set_value(fail("stream did not contain valid UTF-8"));
    return;
  }
  channel.set_value(std::move(text));
}

std::string read_stdin_with_limit(std::chrono::milliseconds limit) {
  std::promise<Result<std::string>> channel;
  auto answer = channel.get_future();
  try {
    std::thread(stdin_reader_thread, std::move(channel)).detach();
  } catch (const std::system_error&) {
    return {};
  }
  if (answer.wait_for(limit) != std::future_status::ready) return {};
  auto text = answer.get();
  return text ? std::move(*text) : std::string();
}

}  // namespace orv::cli
