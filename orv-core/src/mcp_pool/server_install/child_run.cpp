// Bounded child runs of the installer; see child_run.h.
#include "server_install/child_run.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "process/bounded_run.h"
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
  options.register_child = true;
  const std::string shown = command_text(options);
  // Package managers can be chatty; what a failure message quotes is at
  // the start or the end of far less than this.
  auto run = process::run_bounded(std::move(options), {.time_limit = limit, .stream_cap = 8 * 1024 * 1024});
  if (!run) return fail(run.error());
  if (run->timed_out) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return fail(fmt::format("`{}` did not finish within {} second{} and was stopped", shown, secs,
                            secs == 1 ? "" : "s"));
  }
  return process::Output{run->status, std::move(run->out), std::move(run->err)};
}

}  // namespace orv::server_install
