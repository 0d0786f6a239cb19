// The reads of the recorded brain-loader history behind the guidance block
// (working examples, failure patterns, success rates) and the short labels
// it writes: relative ages and error labels.
#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "brain_loader/tool_intelligence.h"
#include "db/database.h"
#include "util/text.h"

namespace orv::brain_loader {
namespace {

using sqlite::Connection;
using sqlite::Statement;

// SQLite's own column type codes. The name table in read_rate is indexed by the same numbers.
constexpr int kInteger = 1;
constexpr int kReal = 2;
constexpr int kMismatch = 20;  // SQLITE_MISMATCH

// SQLite integers have 64 bits, so the range is tested before the cast: -1 or 4294967296 becomes
// an error, where a bare cast would wrap them to 4294967295 and 0.
Result<std::uint32_t> read_u32(const Statement& st, int column) {
  auto n = st.read_int(column);
  if (!n) return fail(n.error());
  if (*n < 0 || *n > std::numeric_limits<std::uint32_t>::max())
    return fail(Error(fmt::format("Integer {} out of range at index {}", *n, column), 25 /* SQLITE_RANGE */));
  return static_cast<std::uint32_t>(*n);
}

// The rate as stored: an integer or a real; NULL and text are errors.
Result<double> read_rate(const Statement& st, int column) {
  // The type is asked first because SQLite's column getters convert quietly: NULL or a word would
  // otherwise be read as a rate of 0.
  const int type = st.column_type(column);
  if (type == kInteger) return static_cast<double>(st.column_int(column));
  if (type == kReal) return st.column_double(column);
  // Slot 0 is a filler so that codes 1 to 5 index the table directly; code 3 gives "Text".
  static constexpr std::string_view kNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const std::string_view found = type >= 1 && type <= 5 ? kNames[type] : "Unknown";
  return fail(
      Error(fmt::format("Invalid column type {} at index: {}, name: {}", found, column, st.column_name(column)),
            kMismatch));
}

// Runs one of the two-parameter list reads, turning each row with `read`.
template <class Row, class ReadRow>
Result<std::vector<Row>> read_rows(db::Database& db, std::string_view sql, std::string_view server,
                                   std::string_view tool, ReadRow read) {
  // No matching row gives an empty vector, not an error. The first row that cannot be stepped to
  // or read fails the whole call, and the rows gathered before it are dropped.
  return db.with([&](Connection& c) -> Result<std::vector<Row>> {
    auto st = c.cached(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(server, tool); !b) return fail(b.error());
    std::vector<Row> rows;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto row = read(*st);
      if (!row) return fail(row.error());
      rows.push_back(*std::move(row));
    }
    return rows;
  });
}

// --- time_ago ---

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // Reads exactly `count` ASCII digits, so a sign or a space fails. `out` may hold a partial
  // number after a failure; use it only when the result is true.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// "YYYY-MM-DD?HH:MM:SS" at the front of `text` (the separator checked by
// the caller) as Unix seconds; the fields are range-checked.
std::optional<std::int64_t> date_time_prefix(std::string_view text) {
  int y, mo, d, h, mi, s;
  // The length test must stay first: it makes the fixed positions valid. Position 10, the
  // separator, is skipped here.
  if (text.size() < 19 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || !digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) ||
      text[16] != ':' || !digits(text, 17, 2, s))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // date.ok() knows the month lengths and leap years, so 2023-02-29 is refused. Second 60 is let
  // through for a leap second and counts as the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // The day count starts at 1970-01-01 and is negative before it. It is widened to 64 bits before
  // the multiplication. Example: 1970-01-02 00:01:00 gives 1 * 86400 + 60 = 86460.
  return static_cast<std::int64_t>(days) * 86400 + h * 3600 + mi * 60 + s;
}

std::optional<std::int64_t> parse_stored(std::string_view text) {
  // Exactly "YYYY-MM-DD HH:MM:SS" with no zone, which is counted as UTC. Text with a fraction or a
  // zone fails here and is left to parse_rfc3339.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  return date_time_prefix(text);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // Nineteen characters of date and time and at least one for the zone; this also makes text[19]
  // valid below.
  if (text.size() < 20) return std::nullopt;
  const char sep = text[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  auto at = date_time_prefix(text);
  if (!at) return std::nullopt;
  std::size_t i = 19;
  if (text[i] == '.') {
    const std::size_t start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // A fraction is checked but does not change the result. A point without a digit after it is
    // refused.
    if (i == start) return std::nullopt;
  }
  if (i >= text.size()) return std::nullopt;
  const char zone = text[i];
  if ((zone == 'Z' || zone == 'z') && i + 1 == text.size()) return at;
  if (zone != '+' && zone != '-') return std::nullopt;
  int oh, om;
  // A numeric zone takes six characters, as in "+02:00", and must end the text. The size is
  // compared first, so the fixed offsets from `i` stay inside the text.
  if (text.size() != i + 6 || !digits(text, i + 1, 2, oh) || text[i + 3] != ':' || !digits(text, i + 4, 2, om) ||
      oh > 23 || om > 59)
    return std::nullopt;
  const std::int64_t offset = oh * 3600 + om * 60;
  // A zone ahead of UTC shows a later clock, so its offset is taken away: 12:00:00+02:00 becomes
  // 10:00:00 UTC.
  return zone == '+' ? *at - offset : *at + offset;
}

// --- summarize_error ---

std::size_t code_point_length(unsigned char lead) {
  // The high bits of a UTF-8 lead byte give the sequence length: 0xC3 masked with 0xE0 is 0xC0, so
  // two bytes. A stray continuation byte counts as one, so a scan still moves forward.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// White space is whatever util::trim removes, so a whole code point must be passed, not one byte
// of it.
bool white_at(std::string_view text, std::size_t at, std::size_t length) {
  return util::trim(text.substr(at, length)).empty();
}

// The first run of non-white-space characters of `text`.
std::string_view first_word(std::string_view text) {
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    // The length is cut to what is left, because the text may end in the middle of a sequence.
    const std::size_t n = std::min(code_point_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const bool white = white_at(text, i, n);
    if (start == std::string_view::npos) {
      if (!white) start = i;
    } else if (white) {
      return text.substr(start, i - start);
    }
    i += n;
  }
  // Reached when the word runs to the end of the text, or when there is no word at all; then the
  // result is empty.
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace

// The indexes in the row reader follow the order of the SELECT list and must change with it. At
// most two rows are read, and the statement itself asks for no order.
Result<std::vector<WorkingExample>> load_working_examples(db::Database& db, std::string_view server,
                                                          std::string_view tool) {
  return read_rows<WorkingExample>(
      db,
      "SELECT working_query, success_count, latest_success FROM real_working_examples WHERE server_name = ? AND "
      "tool_name = ? LIMIT 2",
      server, tool, [](const Statement& st) -> Result<WorkingExample> {
        auto query = st.read_text(0);
        if (!query) return fail(query.error());
        auto count = read_u32(st, 1);
        if (!count) return fail(count.error());
        auto latest = st.read_text(2);
        if (!latest) return fail(latest.error());
        return WorkingExample{*std::move(query), *count, *std::move(latest)};
      });
}

// Works like load_working_examples, but the message stands at index 1, which moves the count to 2
// and the time to 3.
Result<std::vector<FailurePattern>> load_failure_patterns(db::Database& db, std::string_view server,
                                                          std::string_view tool) {
  return read_rows<FailurePattern>(
      db,
      "SELECT failed_query, error_message, failure_count, latest_failure FROM top_failure_patterns WHERE "
      "server_name = ? AND tool_name = ? LIMIT 2",
      server, tool, [](const Statement& st) -> Result<FailurePattern> {
        auto query = st.read_text(0);
        if (!query) return fail(query.error());
        auto message = st.read_text(1);
        if (!message) return fail(message.error());
        auto count = read_u32(st, 2);
        if (!count) return fail(count.error());
        auto latest = st.read_text(3);
        if (!latest) return fail(latest.error());
        return FailurePattern{*std::move(query), *std::move(message), *count, *std::move(latest)};
      });
}

Result<ToolSuccessRate> load_tool_success_rate(db::Database& db, std::string_view server, std::string_view tool) {
  return db.with([&](Connection& c) -> Result<ToolSuccessRate> {
    auto st = c.cached(
        "SELECT success_rate_percent, total_attempts, successful_attempts, failed_attempts FROM tool_success_rates "
        "WHERE server_name = ? AND tool_name = ?");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(server, tool); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // A tool without a row becomes an error with its own code, by which tool_success_rate tells
    // "no history" from a real database failure.
    if (!*row) return fail(Error(std::string(sqlite::kNoRowsMessage), sqlite::kNoRowsCode));
    auto rate = read_rate(*st, 0);
    if (!rate) return fail(rate.error());
    ToolSuccessRate out;
    // Each pair ties a column of the SELECT list to the field it fills. The pair is copied but
    // holds a pointer, so the write lands in `out`.
    for (auto [column, field] : {std::pair{1, &out.total_attempts}, std::pair{2, &out.successful_attempts},
                                 std::pair{3, &out.failed_attempts}}) {
      auto n = read_u32(*st, column);
      if (!n) return fail(n.error());
      *field = *n;
    }
    out.success_rate = static_cast<float>(*rate);
    // Tested on the double, before the rounding to float could matter: 69.99999999 would round to
    // 70 as a float but still counts as troublesome here. Exactly 70 does not.
    out.is_troublesome = *rate < 70.0;
    return out;
  });
}

Result<std::optional<ToolSuccessRate>> tool_success_rate(db::Database& db, std::string_view server,
                                                         std::string_view tool) {
  auto rate = load_tool_success_rate(db, server, tool);
  if (rate) return std::optional<ToolSuccessRate>(*rate);
  // No history is a normal answer, given as an empty optional. Other errors are passed on with a
  // prefix.
  if (rate.error().code() == sqlite::kNoRowsCode) return std::optional<ToolSuccessRate>();
  return fail(fmt::format("Database error: {}", rate.error().chain()));
}

std::string time_ago_at(std::string_view timestamp, std::int64_t now_unix) {
  auto at = parse_stored(timestamp);
  if (!at) at = parse_rfc3339(timestamp);
  // An unreadable time is no error, since the label is only a hint in the text.
  if (!at) return "recently";
  // The divisions below round down: 200000 seconds are 2 days, not 2.3. A timestamp later than
  // `now_unix` gives a negative difference and so falls under "just now".
  const std::int64_t s = now_unix - *at;
  if (s < 60) return "just now";
  if (s < 3600) return fmt::format("{} minutes ago", s / 60);
  if (s < 86400) return fmt::format("{} hours ago", s / 3600);
  if (s < 604800) return fmt::format("{} days ago", s / 86400);
  return fmt::format("{} weeks ago", s / 604800);
}

std::string time_ago(std::string_view timestamp) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return time_ago_at(timestamp, now.count());
}

std::string summarize_error(std::string_view error) {
  static constexpr std::string_view kMissing = "Missing required argument";
  // This test comes before the one for "validation errors", so a message holding both phrases gets
  // the label that can name the argument. "Missing required argument\n  city" becomes "Missing:
  // city".
  if (const auto at = error.find(kMissing); at != std::string_view::npos) {
    std::string_view rest = error.substr(at + kMissing.size());
    // The search for the name stops at the next occurrence of the phrase. Without this cut, a
    // first occurrence with no name after it would report the word "Missing" as the name.
    if (const auto next = rest.find(kMissing); next != std::string_view::npos) rest = rest.substr(0, next);
    const std::string_view word = first_word(rest);
    return word.empty() ? std::string("Missing required parameter") : fmt::format("Missing: {}", word);
  }
  if (error.find("validation errors") != std::string_view::npos) return "Parameter validation failed";
  if (error.find("Unknown field") != std::string_view::npos) return "Wrong parameter name";

  std::string one_line(error);
  for (char& c : one_line)
    if (c == '\n') c = ' ';
  std::string text;
  text.reserve(one_line.size());
  // One pass from left to right that turns each pair of spaces into one. Line breaks are already
  // spaces here, so a break next to a space also shrinks to one.
  for (std::size_t i = 0; i < one_line.size(); ++i) {
    text += one_line[i];
    if (one_line[i] == ' ' && i + 1 < one_line.size() && one_line[i + 1] == ' ') ++i;
  }
  if (text.size() <= 60) return text;
  // 57 bytes and three dots make the limit of 60. If the cut would fall inside a UTF-8 character
  // it moves back to the character's first byte: with a two-byte character at 56 and 57 the cut
  // becomes 56.
  std::size_t cut = 57;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}...", std::string_view(text).substr(0, cut));
}

std::string condense_error_message(std::string_view error) { return summarize_error(error); }

}  // namespace orv::brain_loader
