// Run notes: what a finished workflow run concluded, distilled into one
// short summary and written as one "[RUN]" bullet, scoped to its skill, into
// today's daily memory log (<workspace>/memory/YYYY-MM-DD.md on the person's
// clock), so that the memory pipeline indexes it like any other fact. The
// write goes through the daily log's own locked, atomic rewrite, with the
// size and duplicate checks made under that lock. Touches no database.
// Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::graph_run_note {

// --counts: how many branches succeeded out of how many.
struct RunCounts {
  std::uint64_t succeeded = 0;
  std::uint64_t total = 0;
  friend bool operator==(const RunCounts&, const RunCounts&) = default;
};

struct RunNoteOutcome {
  enum class Kind {
    Recorded,         // the bullet was written; first_line is its first line
    AlreadyRecorded,  // an equal bullet is already in today's log
    NothingRecorded,  // empty summary, or today's log is over its size limit
  };
  Kind kind = Kind::NothingRecorded;
  std::string first_line;
};

// A --counts value: split at the first "/", both sides trimmed and read as
// unsigned whole numbers; nothing when any of that fails.
std::optional<RunCounts> parse_counts(std::string_view text);

// The summary of a run's closing text: the prose lines (no code fences,
// headings, rules, JSON or tool output), list markers removed, joined with
// single spaces and cut at a word to at most 400 characters ("…" ending).
std::string summarize(std::string_view text);

// `line` trimmed, each duration (digits, optional decimals, then ms, µs, us
// or s at a word end) replaced by "<dur>".
std::string normalize_line(std::string_view line);

// Writes the run note of `skill` into today's log under `workspace` (the
// `.orv/workspace` folder). The skill is written as given; one that is blank
// or holds a control character is refused. Errors: those and the file
// system's (folder, lock, read, write).
Result<RunNoteOutcome> record_run_note(const std::filesystem::path& workspace,
                                       std::string_view skill, std::string_view text,
                                       std::optional<RunCounts> counts);

// The line the command prints for an outcome, with its line feed.
std::string outcome_text(const RunNoteOutcome& outcome);

}  // namespace orv::graph_run_note
