// The profile refresh after a pin; see handlers.h.
#include "daemon/handlers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "daemon_link/line_protocol.h"
#include "util/env.h"
#include "util/exception_text.h"

namespace orv::daemon {

// A refused claim leaves last_ alone, so the minute runs from the last claim that succeeded: after
// one at 1'000'061, a claim at 1'000'120 is refused and one at 1'000'121 passes, since 60 < 60 is
// false.
bool RefreshGate::claim(std::int64_t now_secs) {
  if (now_secs - last_.load() < 60) return false;
  last_.store(now_secs);
  return true;
}

RefreshGate& profile_refresh_gate() {
  static RefreshGate gate;
  return gate;
}

bool profile_refresh_enabled() {
  auto v = env::get("ORV_REFLECTION_ENABLED");
  return !(v && (*v == "0" || *v == "no" || *v == "off" || *v == "false"));
}

bool refresh_profile_after_pin(DaemonState& state, ProfileReflection reflect, RefreshGate& gate) {
  if (!profile_refresh_enabled()) return false;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Claimed only after the enabled check, so a disabled refresh does not use up the minute.
  if (!gate.claim(now)) return false;
  try {
    // The thread may outlive both the caller and `state`, so it holds its own copy of the writer
    // pointer and takes over `reflect`; nothing is captured by reference.
    std::thread([writer = state.memory_db, reflect = std::move(reflect)] {
      Result<std::size_t> facts = fail("no reflection");
      // An exception leaving a thread's function would end the whole process, so it becomes a
      // failed result here.
      try {
        facts = reflect(writer);
      } catch (...) {
        facts = fail(util::exception_message(std::current_exception()));
      }
      if (!daemon_link::debug_enabled()) return;
      std::string line;
      // Zero facts matches neither branch: the line stays empty and nothing is printed.
      if (facts && *facts > 0)
        line = fmt::format("[reflection] regenerated after a pin: {} fact(s)\n", *facts);
      if (!facts)
        line = fmt::format("[reflection] post-pin regen skipped: {}\n", facts.error().chain());
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace orv::daemon
