// The passive IDE capture task.
#include "daemon/capture_task.h"

#include <fmt/format.h>

#include "daemon/settings.h"
#include "db/core_path.h"
#include "capture_ide/pass.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

constexpr std::uint64_t kMaxTurns = 300;
constexpr std::uint64_t kDefaultIntervalSecs = 900;
constexpr std::uint64_t kMinIntervalSecs = 60;
constexpr std::uint64_t kDefaultSinceHours = 48;

std::optional<std::string_view> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return util::trim(*v);
}

bool sleep_for(const TaskClock& clock, std::chrono::seconds d) {
  return clock.sleep_until(clock.now() + d);
}

std::string epoch_seconds() {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

}  // namespace

std::vector<agents::AgentTarget> ide_capture_hosts(std::optional<std::string_view> value) {
  if (value)
    if (auto hosts = agents::parse_target(*value)) return *std::move(hosts);
  return {agents::AgentTarget::Cursor};
}

std::chrono::seconds ide_capture_interval(std::optional<std::string_view> value) {
  std::uint64_t secs = unsigned_setting(value, kDefaultIntervalSecs);
  if (secs < kMinIntervalSecs) secs = kDefaultIntervalSecs;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs));
}

std::uint64_t ide_capture_since_hours(std::optional<std::string_view> value) {
  return unsigned_setting(value, kDefaultSinceHours);
}

void ide_capture_task(const std::filesystem::path& root, const TaskClock& clock) {
  const auto core = db::core_db_path(root);
  bool acted_on = false;
  bool warmed_up = false;
  for (;;) {
    const bool on = setting_flag(core, "ORV_CAPTURE_IDE_ENABLED", "capture.ide.enabled", false);
    if (on != acted_on) {
      set_metadata(core, "capture.ide.effective", on ? "1" : "0");
      fmt::print(stderr, "[qo daemon] passive IDE capture {}\n", on ? "ENABLED" : "disabled");
      acted_on = on;
    }
    if (!on) {
      if (!sleep_for(clock, kIdeCaptureOffPoll)) return;
      continue;
    }
    if (!warmed_up) {
      // The switch is read once more after the warm-up, before the first run.
      if (!sleep_for(clock, kIdeCaptureWarmUp)) return;
      warmed_up = true;
      continue;
    }

    const auto sources = setting_value(core, "ORV_CAPTURE_IDE_SOURCES", "capture.ide.sources");
    const auto hosts =
        ide_capture_hosts(sources ? std::optional<std::string_view>(*sources) : std::nullopt);
    const auto interval = ide_capture_interval(
        trimmed(setting_value(core, "ORV_CAPTURE_IDE_INTERVAL_SECS", "capture.ide.interval_secs")));
    const auto since_hours = ide_capture_since_hours(
        trimmed(setting_value(core, "ORV_CAPTURE_IDE_SINCE_HOURS", "capture.ide.since_hours")));

    auto stats = capture_ide::capture_cycle(root, hosts, since_hours, kMaxTurns, {});
    if (!stats) {
      const std::string text = stats.error().chain();
      fmt::print(stderr, "[qo daemon] ide-capture cycle failed: {} (will retry next tick)\n", text);
      set_metadata(core, "capture.ide.last_run", epoch_seconds());
      set_metadata(core, "capture.ide.last_error", text);
    } else {
      if (stats->new_turns > 0)
        fmt::print(stderr,
                   "[qo daemon] ide-capture: +{} turn(s) across {} conversation(s) ({} stores)\n",
                   stats->new_turns, stats->conversations_touched, stats->stores_scanned);
      else if (env::is_set("DEBUG"))
        fmt::print(stderr, "[qo daemon] ide-capture: nothing new\n");
      set_metadata(core, "capture.ide.last_run", epoch_seconds());
      set_metadata(core, "capture.ide.last_new_turns", std::to_string(stats->new_turns));
      set_metadata(core, "capture.ide.last_error", "");
    }
    if (!sleep_for(clock, interval)) return;
  }
}

}  // namespace orv::daemon
