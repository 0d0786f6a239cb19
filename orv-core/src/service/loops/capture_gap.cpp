/*
 * Turns message, memory and host figures into findings and keeps an idle watch for each source
 * with a known rhythm. run gathers the figures, lets candidate_findings judge them without a
 * database, tends the watches, writes candidates up to the cap and then resolves what no longer
 * holds. Quiet findings take another path: tend_watch stores the cadence and last sighting in a
 * watch's payload, and deadman_finding_at builds the finding from such a payload. Both paths share
 * the loop name, so run has to spare open ":quiet" findings when it resolves.
 */
#include "loops/capture_gap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "db/database.h"
#include "hosts/host_registry.h"
#include "loops/findings.h"
#include "loops/watches.h"
#include "time_util/time_util.h"
#include "util/json_instances.h"

namespace orv::loops::capture_gap {

namespace {

// Goes only into the evidence. The 7 days are also written out in the SQL behind the figures and
// in the one-sided text, so all of them have to change together.
constexpr std::int64_t kWindowDays = 7;
constexpr std::int64_t kIdleMultiple = 3;
constexpr std::int64_t kIdleFloorSecs = 172800;
// 30 days, one day below the 31 of kRetiredAfterSecs, so even the slowest source passes its quiet
// limit before tend_watch retires its watch.
constexpr std::int64_t kIdleCeilingSecs = 2592000;
constexpr std::int64_t kRetiredAfterSecs = 2678400;
constexpr std::int64_t kOneSidedMinMessages = 10;
constexpr double kOneSidedImbalance = 0.2;
constexpr std::int64_t kNeverSeenMinAgeDays = 6;  // age above this
constexpr std::int64_t kOpenFindingsExamined = 100;
constexpr std::string_view kResolution = "auto";
constexpr std::string_view kIdleTrigger = "idle";

std::string compact(const nlohmann::json& value) {
  // With replace, invalid UTF-8 in a source name becomes U+FFFD; the library's default handler
  // would throw instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// tend_watch resolves and deadman_finding_at builds findings under this one subject. run looks for
// the same suffix in its own literal, so the two spellings must stay equal.
std::string quiet_subject(std::string_view source) {
  std::string out(source);
  out += ":quiet";
  return out;
}

LoopFinding finding(std::string subject, std::string_view bucket, std::string_view severity,
                    std::string title, std::string detail, const nlohmann::json& evidence) {
  return LoopFinding{
      .loop_name = std::string(kLoopName),
      .subject = std::move(subject),
      .bucket = std::string(bucket),
      .severity = std::string(severity),
      .title = std::move(title),
      .detail = std::move(detail),
      .evidence_json = compact(evidence),
  };
}

// A JSON integer within the signed 64-bit range; none for anything else
// (fractions and exponents parse as floats).
std::optional<std::int64_t> json_i64(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned comes first because is_number_integer is also true for unsigned values, and a value
  // above the signed maximum would then be converted to a wrong number.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// The imbalance of a source's two sides rounded to two decimals, when it is
// wide enough to report.
std::optional<double> one_sided_skew(const CaptureSourceStats& s) {
  if (s.user_msgs + s.assistant_msgs < kOneSidedMinMessages) return std::nullopt;
  const double larger = static_cast<double>(std::max(s.user_msgs, s.assistant_msgs));
  if (larger <= 0) return std::nullopt;
  // Relative to the larger side: 12 and 8 messages give 4 / 12, reported as 0.33. 10 and 8 give
  // exactly 0.2, which is not above the limit, so nothing is reported. The limit is tested before
  // rounding.
  const double ratio = static_cast<double>(std::llabs(s.user_msgs - s.assistant_msgs)) / larger;
  if (!(ratio > kOneSidedImbalance)) return std::nullopt;
  return std::round(ratio * 100.0) / 100.0;
}

}  // namespace

std::int64_t idle_after_secs(std::int64_t cadence_s) {
  // Answers large gaps before multiplying, so the product below cannot overflow upwards. The cut
  // is 864000 s, where three gaps reach the ceiling. Below it, an hourly source (3600) gives 10800
  // and is raised to 172800, while a daily one (86400) gives 259200.
  if (cadence_s >= kIdleCeilingSecs / kIdleMultiple) return kIdleCeilingSecs;
  return std::clamp(cadence_s * kIdleMultiple, kIdleFloorSecs, kIdleCeilingSecs);
}

void tend_watch(db::Database& core, db::Database& gateway, const std::string& source,
                std::int64_t now) {
  auto times = recent_message_epochs(gateway, source);
  if (!times) return;
  const std::optional<std::int64_t> cadence = watches::median_gap(*times);
  if (!cadence) return;
  // recent_message_epochs returns oldest first, so the last entry is the newest message.
  const std::int64_t last_seen = times->back();
  const std::int64_t silence = now - last_seen;
  // Made from loop, source and trigger alone, so a later pass can cancel the watch that an earlier
  // one armed.
  const std::string id = watches::watch_id(kLoopName, source, kIdleTrigger);
  if (silence >= kRetiredAfterSecs) {
    (void)watches::cancel(core, id);
    (void)findings::resolve_subject(core, kLoopName, quiet_subject(source), kResolution);
    // Leaves before the arming below, which would set the cancelled watch again. Once a new
    // message brings the silence under 31 days, a later pass arms it anew.
    return;
  }
  // Negative once the limit has passed: a daily source silent for 300000 s has 259200 - 300000 =
  // -40800 left. The delay is then raised to 0, so the watch is due at once.
  const std::int64_t remaining = idle_after_secs(*cadence) - silence;
  auto fire_at = watches::fire_at_after(core, std::max<std::int64_t>(remaining, 0));
  if (fire_at) {
    // deadman_finding_at reads these keys back by name, so a renamed key has to change there too;
    // without either of the first two it returns no finding.
    nlohmann::json payload = {
        {"cadence_p50_s", *cadence},
        {"last_seen_epoch", last_seen},
        {"sightings", static_cast<std::int64_t>(times->size())},
        {"source", source},
    };
    (void)watches::arm_watch(core, watches::LoopWatch{
                                       .id = id,
                                       .loop_name = std::string(kLoopName),
                                       .subject = source,
                                       .trigger_kind = std::string(kIdleTrigger),
                                       .fire_at = *std::move(fire_at),
                                       .event_kind = std::nullopt,
                                       .payload_json = compact(payload),
                                   });
  }
  // At zero or below the source counts as quiet, so an open finding is left standing.
  if (remaining > 0)
    (void)findings::resolve_subject(core, kLoopName, quiet_subject(source), kResolution);
}

std::vector<LoopFinding> candidate_findings(std::span<const CaptureSourceStats> stats,
                                            std::span<const HostProbe> probes,
                                            std::string_view bucket) {
  std::vector<LoopFinding> out;
  // Separate loops per kind keep the output order, which matters because run stops at its cap and
  // so writes the earlier kinds first. One source can appear as both one-sided and without memory.
  for (const CaptureSourceStats& s : stats) {
    const std::optional<double> skew = one_sided_skew(s);
    if (!skew) continue;
    const nlohmann::json evidence = {
        {"assistant_msgs", s.assistant_msgs}, {"skew", *skew},
        {"source", s.source},                 {"user_msgs", s.user_msgs},
        {"window_days", kWindowDays},
    };
    out.push_back(finding(
        s.source + ":one-sided", bucket, "notice",
        source_label(s.source) + " is capturing one side of the conversation more than the other",
        std::to_string(s.user_msgs) + " of your messages and " + std::to_string(s.assistant_msgs) +
            " replies in the last 7 days. A gap this wide usually means one direction is not "
            "reaching the capture, not that you stopped replying.",
        evidence));
  }
  for (const CaptureSourceStats& s : stats) {
    const std::int64_t total = s.user_msgs + s.assistant_msgs;
    // One message is enough here, unlike the ten that the one-sided check asks for.
    if (total < 1 || s.chunks_7d != 0) continue;
    const nlohmann::json evidence = {
        {"chunks_7d", 0},        {"msgs_7d", total}, {"scope", s.source},
        {"source", s.source},    {"window_days", kWindowDays},
    };
    out.push_back(finding(s.source + ":no-memory", bucket, "warn",
                          source_label(s.source) + " captured " + std::to_string(total) +
                              " messages this week and produced no memory",
                          "The conversations are being saved but nothing is being learned from "
                          "them, so they will not come back when you need them.",
                          evidence));
  }
  for (const HostProbe& p : probes) {
    // Only a definite Yes counts, so a host whose setup could not be determined is not reported.
    // The age must exceed 6, so whole days start to qualify at 7.
    if (p.status != "stable" || p.config_signal != ConfigSignal::Yes || p.conversations != 0 ||
        p.install_age_d <= kNeverSeenMinAgeDays)
      continue;
    const nlohmann::json evidence = {
        {"config_signal", true},  {"evidence_rows", 0},      {"host", p.host},
        {"install_age_d", p.install_age_d}, {"transport", p.transport},
    };
    out.push_back(finding(p.host + ":never-seen", bucket, "notice",
                          source_label(p.host) + " is set up but has never captured anything",
                          "It has been configured for " + std::to_string(p.install_age_d) +
                              " days over the " + p.transport +
                              " transport and no conversation has ever arrived from it.",
                          evidence));
  }
  return out;
}

std::optional<LoopFinding> deadman_finding_at(std::optional<std::string_view> payload_json,
                                              std::string_view subject, std::string_view bucket,
                                              std::int64_t now_epoch) {
  const nlohmann::json payload =
      nlohmann::json::parse(payload_json.value_or("{}"), nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return std::nullopt;
  // Lookups below need an object; any other JSON value carries no numbers.
  if (!payload.is_object()) return std::nullopt;
  // The watch's subject is the bare source name, so falling back to it leads to the same ":quiet"
  // subject.
  std::string source(subject);
  if (auto it = payload.find("source"); it != payload.end() && it->is_string())
    source = it->get<std::string>();
  const std::optional<std::int64_t> cadence = json_i64(payload, "cadence_p50_s");
  const std::optional<std::int64_t> last_seen = json_i64(payload, "last_seen_epoch");
  if (!cadence || !last_seen) return std::nullopt;
  // A last sighting at or after now, as with a clock set back, counts as 0 s of silence. A
  // difference too large for 64 bits is held at the maximum.
  std::int64_t quiet = 0;
  if (now_epoch > *last_seen && __builtin_sub_overflow(now_epoch, *last_seen, &quiet))
    quiet = std::numeric_limits<std::int64_t>::max();
  const auto sightings = payload.find("sightings");
  const nlohmann::json evidence = {
      {"cadence_p50_s", *cadence},
      {"last_seen_epoch", *last_seen},
      {"quiet_for_s", quiet},
      {"sightings", sightings == payload.end() ? nlohmann::json(nullptr) : *sightings},
      {"source", source},
  };
  return finding(quiet_subject(source), bucket, "warn", source_label(source) + " has gone quiet",
                 "Nothing captured for " + format_gap(quiet) + ". It normally goes about " +
                     format_gap(*cadence) +
                     " between messages, so this is well past its usual gap.",
                 evidence);
}

std::optional<LoopFinding> deadman_finding(std::optional<std::string_view> payload_json,
                                           std::string_view subject, std::string_view bucket) {
  return deadman_finding_at(payload_json, subject, bucket,
                            static_cast<std::int64_t>(time_util::unix_now()));
}

std::uint64_t run(db::Database& core, db::Database& gateway, db::Database& memory,
                  const std::filesystem::path& project_root, std::string_view bucket,
                  std::uint64_t max_new_findings) {
  const std::vector<CaptureSourceStats> stats = capture_source_stats(gateway, memory);

  std::vector<HostProbe> probes;
  // If the host list does not load, probes stays empty and the pass goes on with the capture
  // sources alone.
  if (auto registry = hosts::HostRegistry::load(project_root / "hosts.toml"); registry) {
    auto age = gateway_age_days(gateway);
    // An unknown age becomes 0, which is below the never-seen minimum, so no host is reported on
    // the strength of it.
    const std::int64_t install_age = age && *age ? **age : 0;
    probes = host_probes(core, gateway, *registry, install_age);
  }

  const std::vector<LoopFinding> candidates = candidate_findings(stats, probes, bucket);

  const auto now = static_cast<std::int64_t>(time_util::unix_now());
  if (auto sources = capture_sources(gateway); sources) {
    // Runs before the open findings are listed below, so quiet findings resolved here are no
    // longer open when that list is read.
    for (const std::string& source : *sources) tend_watch(core, gateway, source, now);
  }

  std::uint64_t written = 0;
  for (const LoopFinding& candidate : candidates) {
    // Tested before each write, so a cap of 0 writes nothing. A rejected finding does not use up
    // the cap.
    if (written >= max_new_findings) break;
    auto id = findings::upsert_finding(core, candidate);
    if (!id) {
      std::fprintf(stderr, "[capture-gap] finding rejected: %s\n", id.error().message().c_str());
      continue;
    }
    ++written;
  }

  std::vector<std::string> keep;
  keep.reserve(candidates.size());
  // Takes in every candidate, also those over the cap or rejected: their condition still holds, so
  // an open finding about them must not be resolved.
  for (const LoopFinding& candidate : candidates) keep.push_back(candidate.subject);
  if (auto open = findings::list_open_findings(core, kOpenFindingsExamined); open) {
    for (const LoopFinding& f : *open) {
      // Quiet findings are never among the candidates, so without this step they would look absent
      // and be resolved. The loop name is checked because the list is not requested for one loop.
      if (f.loop_name == kLoopName && f.subject.ends_with(":quiet")) keep.push_back(f.subject);
    }
  }
  (void)findings::resolve_absent(core, kLoopName, keep);
  return written;
}

}  // namespace orv::loops::capture_gap
