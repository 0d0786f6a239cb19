// The weekly digest: one short, cited summary of a finished Monday-to-Sunday
// week of the person's clock, written as a memory file under
// memory/digests/ of the workspace and indexed into memory.db. The week's
// tagged notes and work-log entries are numbered as sources for one LLM
// call; only reply lines whose citations name real sources are written.
//
// A week counts as done once its file exists: a run over such a week stops
// early unless forced. Runs keep no state of their own and block their
// thread for the model call; no database lock is held across it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory_digest/report.h"
#include "user_time/zone.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::memory::sync {
struct Embedder;
}

namespace orv::memory_digest {

using DigestOutcome = DigestReport;
using Day = std::chrono::sys_days;

// The fixed system text of the model call.
inline constexpr std::string_view kDigestSystemPrompt =
    "You write a short weekly summary of what happened, from numbered sources.\n"
    "Output ONLY lines of the form:\n"
    "- <one sentence> [n, n]\n"
    "where the bracket lists the numbers of the sources that support that sentence (note numbers "
    "like 3, "
    "work-log numbers like W2). Every line MUST end with at least one source number. Write at most "
    "8 lines: "
    "what shipped or was done, what was decided, what is still open. Use only what the sources say "
    "\u2014 "
    "never add a fact, a name or a number that is not in them. If nothing is worth summarizing, "
    "output "
    "exactly: NONE";

// One tagged note of the week; `scope` is "web" where none is stored.
struct DigestNote {
  std::string id;
  std::string chunk_tag;
  std::string text;
  std::string scope;
  friend bool operator==(const DigestNote&, const DigestNote&) = default;
};

struct DigestWorkLog {
  std::int64_t id = 0;
  std::string category;
  std::string message;
  friend bool operator==(const DigestWorkLog&, const DigestWorkLog&) = default;
};

// One numbered source offered to the model: notes "1", "2", ... with the
// note's id, work-log entries "W1", "W2", ... with "worklog:<id>".
struct DigestSource {
  std::string label;
  std::string source_ref;
  friend bool operator==(const DigestSource&, const DigestSource&) = default;
};

// One accepted reply line: the sentence and the refs it cites, without
// repeats, in the order first cited.
struct DigestLine {
  std::string sentence;
  std::vector<std::string> refs;
  friend bool operator==(const DigestLine&, const DigestLine&) = default;
};

// True when a note must never leave memory (text, scope).
using NoteFilter = std::function<bool(std::string_view text, std::string_view scope)>;

// The injection policy's refusals (inject_select::is_denied over the
// installed policy).
NoteFilter policy_note_filter();

struct Week {
  Day monday;
  Day sunday;
  friend bool operator==(const Week&, const Week&) = default;
};

// With a date: the Monday-to-Sunday week holding it. Without: the last full
// week before `today`.
Week choose_week(std::optional<Day> date, Day today);

// The ISO 8601 week of `monday`: "2026-W06".
std::string iso_week_label(Day monday);
// "week of 2 Feb".
std::string week_phrase(Day monday);
// "memory/digests/<Sunday>-week.md", relative to the workspace folder.
std::string digest_relative_path(Day sunday);

// `local` on the person's clock (user_time::user_tz) as UTC; nothing when
// the clock skips that time, the earlier instant when it shows it twice.
std::optional<user_time::UtcDateTime> to_utc_on_user_clock(user_time::LocalDateTime local);
// The same on `zone`'s clock.
std::optional<user_time::UtcDateTime> to_utc_on_user_clock(user_time::LocalDateTime local,
                                                           const user_time::UserZone& zone);

// The week's live tagged notes, oldest first, at most 300 read, with the
// PREF, DIGEST and IDENTITY notes and those `filter` denies left out and
// counted. A failing query reads as no notes. Locks `memory` for its query.
std::pair<std::vector<DigestNote>, std::uint64_t> week_notes(db::Database& memory,
                                                             std::string_view from,
                                                             std::string_view to,
                                                             const NoteFilter& filter);

// The week's feature, bugfix and general entries with a message, by id, at
// most 60. A failing query reads as none. Locks `core` for its query.
std::vector<DigestWorkLog> week_work_logs(db::Database& core, std::string_view from,
                                          std::string_view to);

// The words of `text` joined by single spaces, cut to 240 characters with
// "…" appended when longer.
std::string compact_text(std::string_view text);

// The user text of the model call and the sources it numbers; lines past
// the 16,000-byte budget are in neither.
struct DigestPrompt {
  std::string text;
  std::vector<DigestSource> sources;
};
DigestPrompt build_prompt(const Week& week, std::span<const DigestNote> notes,
                          std::span<const DigestWorkLog> work_logs);

// The model's reply read strictly: accepted lines (at most 8) and the count
// of rejected ones.
struct ReplyLines {
  std::vector<DigestLine> lines;
  std::uint64_t rejected = 0;
};
ReplyLines read_reply(std::string_view reply, std::span<const DigestSource> sources);

// "digest:<ref>@<ref>..." of the refs that are safe ids, at most 200 bytes;
// nothing when no ref was usable.
std::optional<std::string> ref_text(std::span<const std::string> refs);

// Test seams of a run; each left empty means the process's own.
struct DigestSeams {
  // The current instant (the system clock).
  std::function<user_time::UtcDateTime()> now;
  // The person's zone (user_time::user_tz).
  std::optional<user_time::UserZone> zone;
  // The embedder of the indexing (memory::sync::default_embedder).
  const memory::sync::Embedder* embedder = nullptr;
};

// The week's digest: reads the sources, asks the model once and writes and
// indexes the file. Skips (without error) an existing week unless `force`
// or `dry_run`, an empty week, a rate-limited provider and a reply that
// cites nothing usable; a dry run stops before the model call.
Result<DigestOutcome> build(db::Database& memory, db::Database* core,
                            const std::filesystem::path& workspace, const Week& week, bool dry_run,
                            bool force, const NoteFilter& filter,
                            const config::memory_config::MemoryConfig& config,
                            const DigestSeams& seams = {});

// One run for `project` (which holds memory.db): the week of `date`, else
// the last full week before today on the person's clock.
Result<DigestOutcome> run(const std::filesystem::path& project, std::optional<Day> date,
                          bool dry_run, bool force, db::Database* core,
                          const DigestSeams& seams = {});

// orv-core.db of `project` opened read-only (live log included), for the
// work log; null when it cannot be opened.
std::shared_ptr<db::Database> open_work_log(const std::filesystem::path& project);

}  // namespace orv::memory_digest
