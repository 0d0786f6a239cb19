// The weekly digest run: the week and its window, the sources, the one model
// call, the strict reading of its reply and the digest file.
#include "memory_digest/digest.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "channel/utf8.h"
#include "config/memory_config.h"
#include "db/core_path.h"
#include "db/database.h"
#include "inject_select/inject_config.h"
#include "inject_select/is_denied.h"
#include "llm/llm_complete.h"
#include "memory/sync.h"
#include "memory_digest/citation.h"
#include "memory_extraction/rate_limit.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/text.h"

namespace orv::memory_digest {
namespace fs = std::filesystem;
using std::chrono::days;
using user_time::LocalDateTime;
using user_time::UtcDateTime;

namespace {

// In bytes, and checked for each source line against the prompt so far; the closing instruction is
// added outside this check.
constexpr std::size_t kPromptBudget = 16000;
// In characters, not bytes; the ellipsis of a shortened text comes on top.
constexpr std::size_t kCompactChars = 240;
constexpr std::size_t kMaxLines = 8;
constexpr std::size_t kMinSentenceChars = 10;
// In bytes, with the leading "digest:" counted.
constexpr std::size_t kRefTextBytes = 200;
constexpr std::size_t kRateLimitChars = 160;
constexpr std::int64_t kMaxNotes = 300;
constexpr std::int64_t kMaxWorkLogs = 60;

// The window is half open, so a note at exactly midnight belongs to one week only. A note counts
// by valid_at, or by created_at when that is null. The limit keeps the earliest notes of the week.
constexpr std::string_view kNotesSql =
    "SELECT id, chunk_tag, text, COALESCE(scope, 'web') FROM memory_chunks\n"
    "WHERE COALESCE(valid_at, created_at) >= ?1 AND COALESCE(valid_at, created_at) < ?2\n"
    "AND invalid_at IS NULL AND archived = 0 AND chunk_tag IS NOT NULL\n"
    "ORDER BY COALESCE(valid_at, created_at)\n"
    "LIMIT ?3";

// The same half-open window; messages that are null or blank are left out here, so each log has
// something to cite.
constexpr std::string_view kWorkLogsSql =
    "SELECT id, category, message FROM work_logs\n"
    "WHERE timestamp >= ?1 AND timestamp < ?2\n"
    "AND category IN ('feature', 'bugfix', 'general')\n"
    "AND TRIM(COALESCE(message, '')) != ''\n"
    "ORDER BY id LIMIT ?3";

constexpr std::string_view kFileNote =
    "_Written by `orv-core mem digest` from that week's notes and work logs. Every line cites its "
    "sources; "
    "the original notes are unchanged._";

std::string day_text(Day d) {
  const std::chrono::year_month_day ymd(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// iso_encoding runs from 1 for Monday to 7 for Sunday, so the result is 0 to 6.
unsigned days_from_monday(Day d) { return std::chrono::weekday(d).iso_encoding() - 1; }

// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n) {
  return channel::first_scalars_view(text, n);
}

// '@' is missing on purpose for ref_text, which puts it between references.
bool is_ref_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '_';
}

// ':' and '/' are allowed one by one, but "//" is refused, which rules out web addresses.
bool usable_ref(std::string_view ref) {
  if (ref.find('@') != std::string_view::npos || ref.find("//") != std::string_view::npos)
    return false;
  return std::all_of(ref.begin(), ref.end(), is_ref_char);
}

// Lets a reply cite "w2" for the label "W2"; bytes outside a to z stay as they are.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// An outcome that stops the run before anything is written.
DigestOutcome skipped(DigestOutcome outcome, std::string why) {
  // The counts gathered so far stay in the outcome; only the reason is set and the path removed.
  outcome.skipped = std::move(why);
  outcome.path.reset();
  return outcome;
}

}  // namespace

// True means the note is kept out. The policy is fetched at each call, not when the filter is
// made.
NoteFilter policy_note_filter() {
  return [](std::string_view text, std::string_view scope) {
    const auto& policy = inject_select::inject_config();
    return inject_select::is_denied(text, scope, policy.leak_needles, policy.scope_deny);
  };
}

// A given date selects the week around it, even an unfinished one. Without a date it is the last
// finished week: on a Monday the one that ended yesterday, on a Sunday the one that ended seven
// days ago.
Week choose_week(std::optional<Day> date, Day today) {
  if (date) {
    const Day monday = *date - days(days_from_monday(*date));
    return {monday, monday + days(6)};
  }
  const Day this_monday = today - days(days_from_monday(today));
  const Day sunday = this_monday - days(1);
  return {sunday - days(6), sunday};
}

std::string iso_week_label(Day monday) {
  // The ISO week belongs to the year that holds its Thursday.
  const Day thursday = monday + days(3);
  const std::chrono::year year = std::chrono::year_month_day(thursday).year();
  const Day jan1 = std::chrono::sys_days(year / std::chrono::January / 1);
  // Week 1 holds the year's first Thursday. A Thursday 0 to 6 days after 1 January gives 0 + 1 =
  // 1, and one 7 days after gives 1 + 1 = 2.
  const auto week = (thursday - jan1).count() / 7 + 1;
  return fmt::format("{:04}-W{:02}", static_cast<int>(year), week);
}

std::string week_phrase(Day monday) {
  static constexpr std::array<std::string_view, 12> kMonths{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day ymd(monday);
  return fmt::format("week of {} {}", static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1]);
}

// Relative to the workspace. build uses the same text for the file, for the check that the week is
// done and for the index, so the three must stay in step.
std::string digest_relative_path(Day sunday) {
  return "memory/digests/" + day_text(sunday) + "-week.md";
}

std::optional<UtcDateTime> to_utc_on_user_clock(LocalDateTime local) {
  return to_utc_on_user_clock(local, user_time::user_tz());
}

// No value means that the zone could not place the local time; build turns that into an error.
std::optional<UtcDateTime> to_utc_on_user_clock(LocalDateTime local,
                                                const user_time::UserZone& zone) {
  return zone.to_utc(local);
}

// Returns the notes kept and the number excluded. The limit applies before the exclusion, so
// excluded notes use up part of the 300 rows.
std::pair<std::vector<DigestNote>, std::uint64_t> week_notes(db::Database& memory,
                                                             std::string_view from,
                                                             std::string_view to,
                                                             const NoteFilter& filter) {
  return memory.with([&](sqlite::Connection& c) {
    std::pair<std::vector<DigestNote>, std::uint64_t> out{{}, 0};
    auto st = c.prepare(kNotesSql);
    // A statement that can't be prepared or bound gives the same result as a week without notes.
    if (!st || !st->bind_all(from, to, kMaxNotes)) return out;
    while (true) {
      auto row = st->step();
      // Ends on the last row and on an error alike; the notes read up to then are returned.
      if (!row || !*row) break;
      auto id = st->read_text(0);
      auto tag = st->read_text(1);
      auto text = st->read_text(2);
      auto scope = st->read_text(3);
      if (!id || !tag || !text || !scope) continue;
      // DIGEST is the tag build writes into its own lines, so leaving it out keeps a summary from
      // being made out of earlier summaries.
      if (*tag == "PREF" || *tag == "DIGEST" || *tag == "IDENTITY" ||
          (filter && filter(*text, *scope))) {
        ++out.second;
        continue;
      }
      out.first.push_back({std::move(*id), std::move(*tag), std::move(*text), std::move(*scope)});
    }
    return out;
  });
}

// Reads like week_notes: an error ends the list early, and a row with an unreadable column is
// passed over.
std::vector<DigestWorkLog> week_work_logs(db::Database& core, std::string_view from,
                                          std::string_view to) {
  return core.with([&](sqlite::Connection& c) {
    std::vector<DigestWorkLog> out;
    auto st = c.prepare(kWorkLogsSql);
    if (!st || !st->bind_all(from, to, kMaxWorkLogs)) return out;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      auto id = st->read_int(0);
      auto category = st->read_text(1);
      auto message = st->read_text(2);
      if (!id || !category || !message) continue;
      out.push_back({*id, std::move(*category), std::move(*message)});
    }
    return out;
  });
}

// Each run of white space, line breaks included, becomes one space, so a source takes exactly one
// line of the prompt.
std::string compact_text(std::string_view text) {
  std::string joined;
  for (std::string_view word : util::white_space_words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // A text of 240 characters passes unchanged; one of 241 becomes its first 240 and an ellipsis.
  if (util::utf8_length(joined) <= kCompactChars) return joined;
  std::string out(first_chars(joined, kCompactChars));
  out += "\u2026";
  return out;
}

// Builds the text and, beside it, the table that read_reply uses to turn cited labels back into
// ids. Two notes and one log get the labels 1, 2 and W1.
DigestPrompt build_prompt(const Week& week, std::span<const DigestNote> notes,
                          std::span<const DigestWorkLog> work_logs) {
  DigestPrompt p;
  p.text = "Week of " + day_text(week.monday) + " to " + day_text(week.sunday) + ".\n\nNotes:\n";
  auto fits = [&](const std::string& line) { return p.text.size() + line.size() <= kPromptBudget; };
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string label = std::to_string(i + 1);
    const std::string line =
        "[" + label + "] (" + notes[i].chunk_tag + ") " + compact_text(notes[i].text) + "\n";
    // Stops at the first line that doesn't fit and tries no shorter ones, so labels have no gaps.
    // Line and source are added together, so no label exists that the model was not shown.
    if (!fits(line)) break;
    p.text += line;
    p.sources.push_back({label, notes[i].id});
  }
  if (!work_logs.empty()) {
    p.text += "\nWork log:\n";
    for (std::size_t i = 0; i < work_logs.size(); ++i) {
      const std::string label = "W" + std::to_string(i + 1);
      const std::string line = "[" + label + "] (" + work_logs[i].category + ") " +
                               compact_text(work_logs[i].message) + "\n";
      // Checked afresh for the logs: a short log line may still fit after a long note ended the
      // list above.
      if (!fits(line)) break;
      p.text += line;
      // The prefix marks a work log's number, so that it doesn't read as a chunk id; its
      // characters all pass usable_ref.
      p.sources.push_back({label, "worklog:" + std::to_string(work_logs[i].id)});
    }
  }
  p.text += "\nWrite the weekly summary lines:";
  return p;
}

ReplyLines read_reply(std::string_view reply, std::span<const DigestSource> sources) {
  ReplyLines out;
  const std::string_view whole = util::trim(reply);
  // An empty reply or a plain "none" is a proper answer, so nothing is counted as rejected.
  if (whole.empty() || util::ascii_iequals(whole, "none")) return out;

  const re2::RE2& pattern = citation_pattern();
  std::string_view rest = whole;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    // Headings and other text without a bullet are passed over and not counted as rejected.
    if (!line.starts_with("- ") && !line.starts_with("* ")) continue;
    const std::string_view body = line.substr(2);

    // Group 0 is the whole match and group 1 the inside of the bracket. Both point into `body`,
    // which the subtraction for the sentence below relies on.
    std::array<re2::StringPiece, 2> groups;
    if (!pattern.Match(body, 0, body.size(), re2::RE2::UNANCHORED, groups.data(), groups.size())) {
      ++out.rejected;
      continue;
    }
    DigestLine accepted;
    std::string_view labels(groups[1].data(), groups[1].size());
    while (true) {
      const std::size_t comma = labels.find(',');
      const std::string piece = ascii_upper(util::trim(labels.substr(0, comma)));
      if (!piece.empty()) {
        // A label that was not in the prompt is dropped, and a source is taken once. With sources
        // 1 and W2, "1, w2, 9, 1" yields two references.
        auto source = std::find_if(sources.begin(), sources.end(),
                                   [&](const DigestSource& s) { return s.label == piece; });
        if (source != sources.end() && std::find(accepted.refs.begin(), accepted.refs.end(),
                                                 source->source_ref) == accepted.refs.end())
          accepted.refs.push_back(source->source_ref);
      }
      // Must come before the removal: npos + 1 wraps to 0, so the last piece would be read for
      // ever.
      if (comma == std::string_view::npos) break;
      labels.remove_prefix(comma + 1);
    }
    // Everything before the match, so the bracket and a full stop after it are gone; a comma or
    // semicolon left in front of the bracket is removed next.
    std::string_view sentence = util::trim(body.substr(0, groups[0].data() - body.data()));
    while (!sentence.empty() && (sentence.back() == ',' || sentence.back() == ';'))
      sentence.remove_suffix(1);
    if (accepted.refs.empty() || util::utf8_length(sentence) < kMinSentenceChars) {
      ++out.rejected;
      continue;
    }
    accepted.sentence = std::string(sentence);
    out.lines.push_back(std::move(accepted));
  }
  // The first eight stay. Eleven accepted lines give 8 lines and add 3 to the rejected count.
  if (out.lines.size() > kMaxLines) {
    out.rejected += out.lines.size() - kMaxLines;
    out.lines.resize(kMaxLines);
  }
  return out;
}

// Joins the references as in "digest:a1@worklog:7"; no value when none of them can be used.
std::optional<std::string> ref_text(std::span<const std::string> refs) {
  std::string text = "digest:";
  bool any = false;
  for (const std::string& ref : refs) {
    if (!usable_ref(ref)) continue;
    const std::size_t added = ref.size() + (any ? 1 : 0);
    // Seven bytes go to "digest:", which leaves 193. The first reference that doesn't fit ends the
    // list whole, so no id is ever cut short.
    if (text.size() + added > kRefTextBytes) break;
    if (any) text += '@';
    text += ref;
    any = true;
  }
  if (!any) return std::nullopt;
  return text;
}

// Checks the cheap things first, then reads the sources, asks the model, writes the file and
// indexes it. A week with nothing to write comes back as an outcome with `skipped` set; errors are
// for steps that failed.
Result<DigestOutcome> build(db::Database& memory, db::Database* core, const fs::path& workspace,
                            const Week& week, bool dry_run, bool force, const NoteFilter& filter,
                            const config::memory_config::MemoryConfig& config,
                            const DigestSeams& seams) {
  DigestOutcome outcome;
  outcome.week = iso_week_label(week.monday);

  const user_time::UserZone zone = seams.zone ? *seams.zone : user_time::user_tz();
  // Both midnights are converted separately, so a week in which the clocks change by an hour spans
  // 167 or 169 hours and still starts and ends at local midnight.
  const auto from = to_utc_on_user_clock(LocalDateTime(week.monday.time_since_epoch()), zone);
  const auto to =
      to_utc_on_user_clock(LocalDateTime((week.sunday + days(1)).time_since_epoch()), zone);
  if (!from || !to) return fail("could not place " + outcome.week + " on the person's clock");
  // Put in the stored form because the queries compare these bounds with the time columns.
  outcome.from = user_time::stored_text(*from);
  outcome.to = user_time::stored_text(*to);

  const std::string relative = digest_relative_path(week.sunday);
  const fs::path full = workspace / relative;
  std::error_code ec;
  // An existing file marks the week as done. A dry run passes because it writes nothing.
  if (fs::exists(full, ec) && !dry_run && !force)
    return skipped(outcome, relative + " already exists \u2014 use --force to rewrite that week");

  auto [notes, excluded] = week_notes(memory, outcome.from, outcome.to, filter);
  std::vector<DigestWorkLog> work_logs;
  // Without a work log database the digest is made from notes alone.
  if (core != nullptr) work_logs = week_work_logs(*core, outcome.from, outcome.to);
  outcome.notes_excluded = excluded;
  if (notes.empty() && work_logs.empty()) return skipped(outcome, "nothing eligible this week");
  outcome.notes_considered = notes.size();
  outcome.work_logs = work_logs.size();

  const DigestPrompt prompt = build_prompt(week, notes, work_logs);
  // Stops after the prompt is built, so the number reported is what fitted the budget, not what
  // the week held.
  if (dry_run) {
    outcome.dry_run = true;
    return skipped(outcome, fmt::format("dry run \u2014 no model call ({} sources would be sent)",
                                        prompt.sources.size()));
  }

  auto reply = llm::llm_complete(config, prompt.text, kDigestSystemPrompt);
  if (!reply) {
    const std::string text = reply.error().chain();
    // A rate limit skips the week and is no error. No file has been written, so a later run can
    // take the same week again.
    if (!memory_extraction::is_rate_limited(text)) return fail(reply.error());
    return skipped(outcome, "provider rate-limited \u2014 week skipped, not retried: " +
                                std::string(first_chars(text, kRateLimitChars)));
  }

  const ReplyLines read = read_reply(*reply, prompt.sources);
  if (read.lines.empty()) {
    outcome.lines_dropped_unsourced = read.rejected;
    return skipped(outcome, "no line cited a source \u2014 nothing written");
  }

  const std::string phrase = week_phrase(week.monday);
  // The year of the Monday, to go with the phrase that names it; around New Year the ISO label
  // beside it can carry the following year.
  const int year = static_cast<int>(std::chrono::year_month_day(week.monday).year());
  std::string document = fmt::format("# Weekly summary \u2014 {} {} ({})\n\n{}\n\n", phrase, year,
                                     outcome.week, kFileNote);
  std::uint64_t written = 0;
  std::uint64_t unsourced = 0;
  for (const DigestLine& line : read.lines) {
    // A line may cite real sources whose ids usable_ref refuses; it is then dropped and counted as
    // unsourced.
    const auto refs = ref_text(line.refs);
    if (!refs) {
      ++unsourced;
      continue;
    }
    // The reference stands between "ref:" and " | ", which works because usable_ref lets through
    // neither a space nor a bar.
    document +=
        "- scope:digest ref:" + *refs + " | [DIGEST] " + phrase + ": " + line.sentence + "\n";
    ++written;
  }
  outcome.lines_dropped_unsourced = read.rejected + unsourced;
  if (written == 0)
    return skipped(outcome, "no line had a usable source id \u2014 nothing written");

  // Written whole or not at all: a torn file would still mark the week done.
  fs::create_directories(full.parent_path(), ec);
  // create_directories clears `ec` on success, so a value left by the exists check above can't be
  // mistaken for a failure here.
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(full.parent_path())));
  if (auto s = util::write_file_atomically(full, document); !s) return fail(s.error());
  const memory::sync::Embedder embedder =
      seams.embedder ? *seams.embedder : memory::sync::default_embedder();
  // Comes after the write, since the index is given only the path. On an error here the file is
  // already in place.
  if (auto indexed = memory::sync::index_path(memory, workspace, relative, embedder); !indexed)
    return fail(indexed.error().context("index " + relative));

  outcome.lines_written = written;
  outcome.path = relative;
  outcome.skipped.reset();
  return outcome;
}

Result<DigestOutcome> run(const fs::path& project, std::optional<Day> date, bool dry_run,
                          bool force, db::Database* core, const DigestSeams& seams) {
  auto memory = db::Database::new_memory(util::path_text(project / "memory.db"));
  if (!memory) return fail(memory.error());
  auto loaded = config::memory_config::MemoryConfig::load();
  // A configuration that can't be loaded is replaced by the defaults and doesn't stop the run.
  const config::memory_config::MemoryConfig config =
      loaded ? *loaded : config::memory_config::MemoryConfig{};
  const fs::path workspace = config::memory_config::workspace_root(config);

  const user_time::UserZone zone = seams.zone ? *seams.zone : user_time::user_tz();
  const UtcDateTime now = seams.now ? seams.now() : UtcDateTime(std::chrono::system_clock::now());
  // Floored after the change to local time: shortly after local midnight the UTC day can still be
  // the day before, which on a Monday would choose another week.
  const Day today(std::chrono::floor<days>(zone.to_local(now)).time_since_epoch());
  DigestSeams pinned = seams;
  // Fixes the zone, so that build places the week on the same clock that decided what today is.
  pinned.zone = zone;
  return build(**memory, core, workspace, choose_week(date, today), dry_run, force,
               policy_note_filter(), config, pinned);
}

// Null when the database can't be opened, which build takes as having no work logs.
std::shared_ptr<db::Database> open_work_log(const fs::path& project) {
  auto opened = db::Database::open_immutable(util::path_text(db::core_db_path(project)));
  return opened ? *opened : nullptr;
}

}  // namespace orv::memory_digest
