#include "stdin_limited.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv::hook {
namespace {

// The one message from the reader to the waiting caller. Shared, because
// the reader may outlive the caller's wait.
struct Handover {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string bytes;
};

void read_all(const std::shared_ptr<Handover>& box) {
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or an error: hand over what was read
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  std::lock_guard lock(box->mu);
  box->bytes = std::move(bytes);
  box->done = true;
  box->cv.notify_one();
}

}  // namespace

std::string read_stdin_limited(std::uint16_t limit_ms) {
  auto box = std::make_shared<Handover>();
  try {
    std::thread(read_all, box).detach();
  } catch (const std::system_error&) {
    return {};  // no helper thread: carry on with no input
  }
  std::unique_lock lock(box->mu);
  if (!box->cv.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return box->done; }))
    return {};
  return std::move(box->bytes);
}

}  // namespace orv::hook
