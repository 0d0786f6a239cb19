// The bounded wait over a detached waiter thread.
#include "llm/child_wait.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace orv::llm {

std::optional<Result<process::Output>> wait_child_output(process::Child child, std::string input,
                                                         std::chrono::seconds limit) {
  // A future from a promise (unlike one from std::async) does not block in
  // its destructor, so a timed-out wait returns at once.
  auto promise = std::make_shared<std::promise<Result<process::Output>>>();
  auto future = promise->get_future();
  try {
    std::thread([promise, child = std::move(child), input = std::move(input)]() mutable {
      promise->set_value(child.wait_with_output(input));
    }).detach();
  } catch (const std::system_error& e) {
    return Result<process::Output>(fail(std::string("start waiter thread: ") + e.what()));
  }
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace orv::llm
