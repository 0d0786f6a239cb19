// The capture-gap loop: tells the person when passive capture stops working.
// It files "capture-gap" findings (a source gone quiet, one recording one
// side of the conversation, one whose captures never became memory, a
// declared host that never captured anything) and keeps one idle deadman
// watch per capture source, re-armed from the source's rhythm on every pass.
// Runs on the worker's blocking thread inside one loops pass; holds no lock
// of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loops/capture_gap_stats.h"
#include "loops/finding.h"

namespace orv::db {
class Database;
}

namespace orv::loops::capture_gap {

inline constexpr std::string_view kLoopName = "capture-gap";

// One pass: figures and probes, the candidate findings, the deadman watches
// of every capture source, then at most `max_new_findings` candidates
// written and the loop's findings that are no longer seen resolved ("auto").
// The number of findings written; never fails (a rejected finding is printed
// on standard error as "[capture-gap] finding rejected: …").
std::uint64_t run(db::Database& core, db::Database& gateway, db::Database& memory,
                  const std::filesystem::path& project_root, std::string_view bucket,
                  std::uint64_t max_new_findings);

// The quiet finding of a due idle watch, from its payload (none counts as
// "{}") and subject: none for a payload that is not JSON or lacks an integer
// "cadence_p50_s" or "last_seen_epoch".
std::optional<LoopFinding> deadman_finding(std::optional<std::string_view> payload_json,
                                           std::string_view subject, std::string_view bucket);
// The same with the current Unix time given.
std::optional<LoopFinding> deadman_finding_at(std::optional<std::string_view> payload_json,
                                              std::string_view subject, std::string_view bucket,
                                              std::int64_t now_epoch);

// The one-sided, no-memory and never-seen candidates of the figures, in
// that order (each kind in row or probe order). Pure.
std::vector<LoopFinding> candidate_findings(std::span<const CaptureSourceStats> stats,
                                            std::span<const HostProbe> probes,
                                            std::string_view bucket);

// The deadman watch of one capture source at `now_epoch`: re-armed from
// its message times (or, silent 31 days or more, cancelled), and its quiet
// finding resolved ("auto") while it is within its rhythm. Errors are
// ignored; a source without a cadence is left alone.
void tend_watch(db::Database& core, db::Database& gateway, const std::string& source,
                std::int64_t now_epoch);

// How long a source of typical gap `cadence_s` may stay silent before it
// counts as quiet: 3 times the gap, within 172800 s and 2592000 s. Pure.
std::int64_t idle_after_secs(std::int64_t cadence_s);

}  // namespace orv::loops::capture_gap
