// The janitor's persistent state, .orv/.janitor_state under the project
// root: how many runs there were, how many of them dry, and a short
// history of memory counts, one entry per completed run.
//
// The file is one JSON object, pretty-printed with two-space indentation,
// keys in the declared order of the records below; it is written whole
// through the atomic-write helper, so a reader sees the old state or the
// new one. The state has no lock of its own: the last writer wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::memory_janitor {

// The history never holds more entries than this; the oldest go first.
inline constexpr std::size_t kHistoryLimit = 60;

// One history entry.
struct NightCount {
  std::string at;    // UTC "%Y-%m-%d %H:%M:%S"
  std::string mode;  // "live" or "dry-run"
  std::int64_t rows = -1;      // all memory_chunks rows at the end of the run; -1: the count failed
  std::int64_t hidden = -1;    // rows with invalid_at set; -1 with rows
  std::int64_t archived = -1;  // rows with archived = 1; -1 with rows
  std::int64_t removed = 0;    // always 0: the janitor deletes nothing
  std::optional<std::int64_t> hidden_unclassified;  // invalid_at set, invalid_class NULL; null: failed
  std::optional<bool> reindex_receipts;             // the run writes true
};

struct JanitorState {
  std::string last_run;  // RFC 3339 UTC with "+00:00"; "" before the first run
  std::int64_t chunks_at_last_run = 0;
  std::uint32_t dry_run_count = 0;
  std::uint32_t total_runs = 0;
  std::vector<NightCount> history;  // oldest first, at most kHistoryLimit
};

// <root>/.orv/.janitor_state
std::filesystem::path state_path(const std::filesystem::path& root);

// The state as its file holds it (see read_state), and the reverse.
// parse_state fails on anything but one object of the shape above,
// white space around it allowed; a stored history entry that lacks a key
// or holds a wrong type fails the whole text.
Result<JanitorState> parse_state(std::string_view text);
std::string state_json(const JanitorState& state);

// Appends `entry` and drops the oldest entries until kHistoryLimit remain.
void push_history(JanitorState& state, NightCount entry);

// Creates .orv (a failure is ignored) and replaces the state file whole.
// Fails with "write janitor state" over the cause.
Status write_state(const std::filesystem::path& root, const JanitorState& state);

}  // namespace orv::memory_janitor

namespace orv::memory::janitor {

using memory_janitor::JanitorState;
using memory_janitor::NightCount;

// The state stored under `root`; never fails: a missing or unreadable
// file, a text of another shape, or anything but white space after the
// object gives the default state, silently.
JanitorState read_state(const std::filesystem::path& root);

}  // namespace orv::memory::janitor
