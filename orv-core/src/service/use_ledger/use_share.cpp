// The use-share report.
#include "use_ledger/use_share.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <utility>

#include "db/database.h"
#include "db/rows.h"
#include "mem_hygiene/hygiene.h"
#include "use_ledger/ledger_pass.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::use_ledger {
namespace {

using namespace std::chrono;

// Turns a time window and a list of dimensions into counts of handed-over notes, printed as text
// or JSON. use_share drives the steps: it parses both bounds against one clock reading, parses the
// dimensions, reads the rows by SQL, groups them in memory and prints. Bounds travel as
// "YYYY-MM-DD HH:MM:SS" text with zero-padded fields, so comparing them as strings orders them by
// time. A failing step returns its error before anything is written to the stream, and nothing is
// kept between calls.
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kSecondsPerHour = 3'600;
// 0000-01-01 00:00:00 UTC: the earliest instant a four-digit year writes.
constexpr std::int64_t kEarliestBound = -62'167'219'200;

Error bound_error(std::string_view t) {
  return Error("window bound " + util::quoted(t) +
               ": use 7d, 48h, or a UTC time YYYY-MM-DD[ HH:MM:SS]");
}

// An empty text is refused too, since all_of alone would accept it.
bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Expects digits only and does not check for overflow. Callers run all_digits first and pass at
// most four characters.
unsigned number(std::string_view s) {
  unsigned n = 0;
  for (char ch : s) n = n * 10 + static_cast<unsigned>(ch - '0');
  return n;
}

// "YYYY-MM-DD" naming a day of the calendar.
bool is_date(std::string_view s) {
  // The size test comes first because the fixed indexes and substr calls below rely on ten
  // characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) || !all_digits(s.substr(8, 2)))
    return false;
  const year_month_day ymd{year(static_cast<int>(number(s.substr(0, 4)))),
                           month(number(s.substr(5, 2))), day(number(s.substr(8, 2)))};
  // year_month_day can hold days that do not exist, and ok() sorts them out: 2026-02-30 is
  // refused, 2024-02-29 passes.
  return ymd.ok();
}

// "YYYY-MM-DD HH:MM:SS" naming an instant of the calendar.
bool is_date_time(std::string_view s) {
  if (s.size() != 19 || s[10] != ' ' || !is_date(s.substr(0, 10))) return false;
  const std::string_view clock = s.substr(11);
  // The size of 19 leaves exactly eight characters here, so the colons sit at 2 and 5 and the
  // number pairs start at 0, 3 and 6.
  if (clock[2] != ':' || clock[5] != ':') return false;
  for (std::size_t at : {0u, 3u, 6u})
    if (!all_digits(clock.substr(at, 2))) return false;
  // Hour 24 and second 60 are refused, so the end of a day has to be written as midnight of the
  // next.
  return number(clock.substr(0, 2)) < 24 && number(clock.substr(3, 2)) < 60 &&
         number(clock.substr(6, 2)) < 60;
}

// Unix seconds as the stored text; the year must fit four digits.
std::string stored_text(std::int64_t secs) {
  // Rounds the day down for times before 1970 as well, where plain division would round toward
  // zero. For -1 this gives -((1 + 86399) / 86400) = -1, and the rest is 86399, which prints as
  // 1969-12-31 23:59:59.
  const std::int64_t whole_days = secs >= 0 ? secs / kSecondsPerDay
                                            : -((-secs + kSecondsPerDay - 1) / kSecondsPerDay);
  const std::int64_t rest = secs - whole_days * kSecondsPerDay;
  const year_month_day ymd{sys_days{days{whole_days}}};
  // The operators run left to right: a rest of 30600 gives hour 8, then 30600 % 3600 = 1800 and
  // 1800 / 60 = 30, so 08:30:00.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     rest / kSecondsPerHour, rest % kSecondsPerHour / 60, rest % 60);
}

// `now` minus `count` units of `unit` seconds, when that stays a bound the
// stored form can write.
std::optional<std::string> back_from(system_clock::time_point now, std::int64_t count,
                                     std::int64_t unit) {
  // Drops the fraction of a second by rounding down, so the bound falls on a whole second.
  const std::int64_t now_secs = floor<seconds>(now).time_since_epoch().count();
  std::int64_t span = 0;
  std::int64_t bound = 0;
  // The order matters: the subtraction may only use a product that did not overflow, and the range
  // test only a valid difference. 106751991167301 days overflows in the product, while 740143 days
  // counted from mid-2026 fits but lands before the year 0000.
  if (__builtin_mul_overflow(count, unit, &span) || __builtin_sub_overflow(now_secs, span, &bound) ||
      bound < kEarliestBound)
    return std::nullopt;
  return stored_text(bound);
}

// A whole number that is not negative, before the unit letter.
std::optional<std::int64_t> span_count(std::string_view digits) {
  auto n = util::parse_i64(digits);
  // "-0" passes as zero, while "-3" is refused here, so a span cannot reach into the future.
  if (!n || *n < 0) return std::nullopt;
  return n;
}

// Running totals for one line of the report. done_planned is at most status_plus, which is at most
// handed_over, because a DONE or PLANNED row raises all three.
struct Group {
  std::map<std::string, std::string> key;
  std::int64_t handed_over = 0;
  std::int64_t done_planned = 0;
  std::int64_t status_plus = 0;
  std::int64_t note_gone = 0;
  // A set, because one turn can hand over several notes of the same group and must count once.
  std::set<std::string> turns;
};

// The map iterates by name, so the parts come out as lane, scope, tag whatever order the
// dimensions were given in.
std::string joined_key(const std::map<std::string, std::string>& key) {
  std::string out;
  for (const auto& [name, value] : key) {
    if (!out.empty()) out += " · ";
    out += value;
  }
  return out;
}

// Pads by characters, so accented text still lines up: seven letters stored in eleven bytes get 33
// spaces for a width of 40. Longer text is returned uncut.
std::string padded(std::string text, std::size_t width) {
  const std::size_t length = util::utf8_length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

}  // namespace

// These names also serve as the keys of each line and of the JSON rows, and match the words
// parse_by accepts. The return after the switch covers a value outside the enumerators.
std::string_view dimension_name(ShareDimension d) {
  switch (d) {
    case ShareDimension::lane:
      return "lane";
    case ShareDimension::tag:
      return "tag";
    case ShareDimension::scope:
      return "scope";
  }
  return "lane";
}

Result<std::string> parse_window_bound(std::string_view text, system_clock::time_point now) {
  const std::string_view t = util::trim(text);
  // A text ending in "d" or "h" without a valid count falls through to the date checks, which need
  // a digit at the end and so refuse it.
  if (t.ends_with('d')) {
    if (auto n = span_count(t.substr(0, t.size() - 1))) {
      if (auto bound = back_from(now, *n, kSecondsPerDay)) return *bound;
      // The count was readable but its bound is out of range, so the text is refused without
      // trying the other forms.
      return fail(bound_error(t));
    }
  }
  if (t.ends_with('h')) {
    if (auto n = span_count(t.substr(0, t.size() - 1))) {
      if (auto bound = back_from(now, *n, kSecondsPerHour)) return *bound;
      return fail(bound_error(t));
    }
  }
  if (is_date_time(t)) return std::string(t);
  if (is_date(t)) return std::string(t) + " 00:00:00";
  return fail(bound_error(t));
}

// A successful result holds at least one dimension, because the loop returns only after a piece
// was added.
Result<std::vector<ShareDimension>> parse_by(std::string_view text) {
  std::vector<ShareDimension> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        util::trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (piece == "lane")
      out.push_back(ShareDimension::lane);
    else if (piece == "tag")
      out.push_back(ShareDimension::tag);
    else if (piece == "scope")
      out.push_back(ShareDimension::scope);
    else
      return fail("--by takes lane, tag and/or scope (got " + util::quoted(piece) + ")");
    // Tested after the piece was handled, so the text behind the last comma counts as well:
    // "lane," has an empty second piece and is refused.
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

Result<std::vector<ShareRow>> share_rows(db::Database& memory, std::string_view since,
                                         std::string_view until) {
  // The LEFT JOIN keeps ledger rows whose note no longer exists, and c.id IS NULL marks them. The
  // exclusive upper end lets two adjoining windows share a bound without counting a row twice.
  return memory.with([&](db::Connection& c) -> Result<std::vector<ShareRow>> {
    return db::query_readable_rows(
        c,
        "SELECT u.lane, u.turn_id, c.chunk_tag, c.scope, c.id IS NULL FROM memory_chunk_use u "
        "LEFT JOIN memory_chunks c ON c.id = u.chunk_id WHERE u.injected = 1 AND u.at >= ?1 AND "
        "u.at < ?2",
        [](const db::Statement& st) -> std::optional<ShareRow> {
          auto lane = st.read_text(0);
          auto turn = st.read_text(1);
          auto tag = st.read_optional_text(2);
          auto scope = st.read_optional_text(3);
          auto gone = st.read_int(4);
          // This tests whether each column could be read. A NULL tag or scope is a successful read
          // that holds no value, so it does not drop the row.
          if (!lane || !turn || !tag || !scope || !gone) return std::nullopt;
          return ShareRow{*std::move(lane), *std::move(turn), *std::move(tag), *std::move(scope),
                          *gone != 0};
        },
        since, until);
  });
}

UseShareReport aggregate_share(std::vector<ShareRow> rows, std::string since, std::string until,
                               std::vector<ShareDimension> by) {
  UseShareReport report{std::move(since), std::move(until), std::move(by), 0, 0, {}};
  // Groups are told apart by their values in the order of `by`, while each group's own key is
  // stored by dimension name.
  std::map<std::vector<std::string>, Group> groups;
  std::set<std::string> all_turns;
  for (ShareRow& row : rows) {
    // A missing note gets its own label, kept apart from an existing note without a tag.
    std::string tag = "(gone)";
    std::string scope = "(gone)";
    if (!row.gone) {
      tag = row.tag.value_or("(untagged)");
      // The scope is reduced to its family before grouping, so "capture:ide:cursor" and
      // "capture:ide:vscode" land in one line.
      scope = mem_hygiene::scope_family(row.scope ? std::optional<std::string_view>(*row.scope)
                                                  : std::nullopt);
    }
    std::vector<std::string> values;
    values.reserve(report.by.size());
    for (ShareDimension d : report.by)
      values.push_back(d == ShareDimension::lane ? row.lane : d == ShareDimension::tag ? tag : scope);
    auto [it, fresh] = groups.try_emplace(values);
    Group& g = it->second;
    // The key is filled once, when the group is new. A repeated dimension such as tag,lane,tag
    // gives three values but only two key entries, as try_emplace keeps the first.
    if (fresh)
      for (std::size_t i = 0; i < report.by.size(); ++i)
        g.key.try_emplace(std::string(dimension_name(report.by[i])), values[i]);
    ++g.handed_over;
    // A gone note counts as handed over but in neither status total, as its tag can no longer be
    // read.
    if (row.gone) {
      ++g.note_gone;
    } else if (row.tag) {
      // The match is exact, so a tag of "done" counts in neither total.
      if (*row.tag == "DONE" || *row.tag == "PLANNED") {
        ++g.done_planned;
        ++g.status_plus;
      } else if (*row.tag == "ISSUE" || *row.tag == "METRIC" || *row.tag == "RESEARCH") {
        ++g.status_plus;
      }
    }
    // The group takes a copy first, because the next line moves the id out of the row.
    g.turns.insert(row.turn_id);
    all_turns.insert(std::move(row.turn_id));
    ++report.handed_over;
  }
  // This can be less than the sum over the lines: a turn that used two lanes counts in both lines
  // but once here.
  report.turns = static_cast<std::int64_t>(all_turns.size());
  for (auto& [values, g] : groups)
    report.rows.push_back(UseShareLine{std::move(g.key), g.handed_over, g.done_planned,
                                       g.status_plus, static_cast<std::int64_t>(g.turns.size()),
                                       g.note_gone});
  // Equal counts fall back to the key, so the same rows give the same order on each run.
  std::ranges::stable_sort(report.rows, [](const UseShareLine& a, const UseShareLine& b) {
    if (a.handed_over != b.handed_over) return a.handed_over > b.handed_over;
    return a.key < b.key;
  });
  return report;
}

void print_use_share(const UseShareReport& report, std::ostream& out) {
  out << "Notes handed over to an AI, " << report.since << " → " << report.until << " UTC — "
      << report.turns << " turn(s), " << report.handed_over << " note(s)\n\n";
  if (report.rows.empty()) {
    out << "  nothing in the ledger for this window — which is not the same as nothing handed "
           "over;\n"
           "  the ledger fills from inject receipts on the daemon's pass "
           "(`use_ledger::run_pass`).\n";
    return;
  }
  // The divisions are defined because a group exists only once a row was counted in it.
  // Percentages round down: 2 of 3 prints as 66.
  for (const UseShareLine& line : report.rows) {
    out << "  " << padded(joined_key(line.key), 40)
        << fmt::format(" {:>6} handed over   DONE+PLANNED {:>5} ({:>2}%)   +ISSUE/METRIC/RESEARCH "
                       "{:>5} ({:>2}%)   {} turn(s)",
                       line.handed_over, line.done_planned, line.done_planned * 100 / line.handed_over,
                       line.status_plus, line.status_plus * 100 / line.handed_over, line.turns);
    if (line.note_gone >= 1) out << "   (" << line.note_gone << " note(s) gone)";
    out << '\n';
  }
  // An empty report has returned by now, so this note appears only below actual lines.
  if (std::ranges::find(report.by, ShareDimension::lane) != report.by.end())
    out << "\n  not measured: the browser extension's inject lane (it does not report which notes "
           "it inserted yet)\n";
}

std::string use_share_json_text(const UseShareReport& report) {
  // ordered_json keeps insertion order, so the order of these assignments is the field order of
  // the output.
  nlohmann::ordered_json j;
  j["since"] = report.since;
  j["until"] = report.until;
  nlohmann::ordered_json by = nlohmann::ordered_json::array();
  for (ShareDimension d : report.by) by.push_back(std::string(dimension_name(d)));
  j["by"] = std::move(by);
  j["turns"] = report.turns;
  j["handed_over"] = report.handed_over;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const UseShareLine& line : report.rows) {
    nlohmann::ordered_json key = nlohmann::ordered_json::object();
    for (const auto& [name, value] : line.key) key[name] = value;
    nlohmann::ordered_json r;
    r["key"] = std::move(key);
    r["handed_over"] = line.handed_over;
    r["done_planned"] = line.done_planned;
    r["status_plus"] = line.status_plus;
    r["turns"] = line.turns;
    r["note_gone"] = line.note_gone;
    rows.push_back(std::move(r));
  }
  j["rows"] = std::move(rows);
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters instead
  // of making dump throw. Other non-ASCII text is written unescaped.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Status use_share(const std::filesystem::path& memory_db, std::string_view since,
                 const std::optional<std::string>& until, std::string_view by, bool json,
                 std::ostream& out) {
  // Read once, so that two relative bounds are counted back from the same instant.
  const system_clock::time_point now = system_clock::now();
  auto start = parse_window_bound(since, now);
  if (!start) return fail(start.error());
  std::string end;
  if (until) {
    auto parsed = parse_window_bound(*until, now);
    if (!parsed) return fail(parsed.error());
    end = *std::move(parsed);
  } else {
    end = stored_text(floor<seconds>(now).time_since_epoch().count() + 1);
  }
  auto dimensions = parse_by(by);
  if (!dimensions) return fail(dimensions.error());
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // Creating the tables first lets a database without a ledger give an empty report instead of a
  // failed query.
  if (auto made = ensure_tables(**db); !made) return fail(made.error());
  // The bounds are not compared with each other; when since is not before until, no row matches
  // and the empty report is printed.
  auto rows = share_rows(**db, *start, end);
  if (!rows) return fail(rows.error());
  const UseShareReport report =
      aggregate_share(*std::move(rows), *std::move(start), std::move(end), *std::move(dimensions));
  if (json)
    out << use_share_json_text(report);
  else
    print_use_share(report, out);
  return {};
}

}  // namespace orv::use_ledger
