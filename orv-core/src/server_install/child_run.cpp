// Bounded child runs of the installer; see child_run.h.
#include "server_install/child_run.h"

#include <fmt/format.h>
#include <signal.h>

#include <charconv>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "process/children.h"
#include "util/env.h"

namespace orv::server_install {

std::chrono::milliseconds probe_limit() { return std::chrono::seconds(10); }

std::chrono::milliseconds install_limit() {
  constexpr std::chrono::seconds kDefault(600);
  auto text = env::get("ORV_INSTALL_TIMEOUT_SECS");
  if (!text) return kDefault;
  unsigned long long secs = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), secs);
  // A day is far past any real installation; it also keeps the product in range.
  if (ec != std::errc() || end != text->data() + text->size() || secs == 0 || secs > 86400)
    return kDefault;
  return std::chrono::seconds(secs);
}

process::SpawnOptions command_of(std::vector<std::string> argv) {
  process::SpawnOptions options;
  options.argv = std::move(argv);
  return options;
}

std::string command_text(const process::SpawnOptions& options) {
  std::string out;
  for (const auto& word : options.argv) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

Result<process::Output> run_limited(process::SpawnOptions options,
                                    std::chrono::milliseconds limit) {
  options.in = process::Stdio::null;
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::pipe;
  options.new_process_group = true;
  options.register_child = true;
  auto child = process::spawn(options);
  if (!child) return fail(child.error());
  const pid_t pid = child->pid();

  // The waiter thread owns the child: it drains both pipes and reaps it, so
  // a child killed on expiry is reaped there as soon as its pipes close.
  auto promise = std::make_shared<std::promise<Result<process::Output>>>();
  auto future = promise->get_future();
  try {
    std::thread([promise, c = std::move(*child)]() mutable {
      promise->set_value(c.wait_with_output());
    }).detach();
  } catch (const std::system_error& e) {
    return fail(fmt::format("start waiter thread: {}", e.what()));
  }
  if (future.wait_for(limit) == std::future_status::ready) return future.get();

  // The tree first (descendants found through /proc), then the group, which
  // also reaches members that left the tree by reparenting.
  process::kill_tree_of(static_cast<std::uint32_t>(pid));
  ::kill(-pid, SIGKILL);
  (void)future.get();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return fail(fmt::format("`{}` did not finish within {} second{} and was stopped",
                          command_text(options), secs, secs == 1 ? "" : "s"));
}

}  // namespace orv::server_install
