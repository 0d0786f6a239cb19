// The use-share report: over a time window, how many notes the use ledger
// saw handed over to an assistant, grouped by lane, tag and/or scope family,
// and what share of them were status notes (DONE and PLANNED, then those
// plus ISSUE, METRIC and RESEARCH).
//
// Thread-safe: the report opens its own connection to memory.db.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::use_ledger {

enum class ShareDimension { lane, tag, scope };

// "lane", "tag", "scope".
std::string_view dimension_name(ShareDimension d);

// One ledger row of the window, joined to its note (none of tag and scope
// read from a note that is gone).
struct ShareRow {
  std::string lane;
  std::string turn_id;
  std::optional<std::string> tag;
  std::optional<std::string> scope;
  bool gone = false;
};

struct UseShareLine {
  std::map<std::string, std::string> key;  // dimension name to value, names in order
  std::int64_t handed_over = 0;
  std::int64_t done_planned = 0;
  std::int64_t status_plus = 0;
  std::int64_t turns = 0;
  std::int64_t note_gone = 0;

  friend bool operator==(const UseShareLine&, const UseShareLine&) = default;
};

struct UseShareReport {
  std::string since;
  std::string until;
  std::vector<ShareDimension> by;
  std::int64_t turns = 0;
  std::int64_t handed_over = 0;
  std::vector<UseShareLine> rows;
};

// A bound of the window as a stored time text, counted back from `now`:
// "<n>d" or "<n>h" (n a whole number, not negative, an optional sign
// before its digits), a UTC "YYYY-MM-DD HH:MM:SS" as it is, or a date
// "YYYY-MM-DD" (its midnight). The text is trimmed first. Anything else,
// and a span reaching before the year 0000 or past the 64-bit seconds, is
// refused: "window bound \"<text>\": use 7d, 48h, or a UTC time
// YYYY-MM-DD[ HH:MM:SS]".
Result<std::string> parse_window_bound(std::string_view text,
                                       std::chrono::system_clock::time_point now);

// The dimensions of `text` split at ",", each piece trimmed, in order with
// repeats; a piece that is not exactly lane, tag or scope (an empty one
// too) is refused: "--by takes lane, tag and/or scope (got \"<piece>\")".
Result<std::vector<ShareDimension>> parse_by(std::string_view text);

// The ledger rows with since <= at < until whose injection was recorded.
Result<std::vector<ShareRow>> share_rows(db::Database& memory, std::string_view since,
                                         std::string_view until);

// Groups the rows by the chosen dimensions: lines ordered by handed_over,
// highest first, then by their keys (name order, values bytewise).
UseShareReport aggregate_share(std::vector<ShareRow> rows, std::string since, std::string until,
                               std::vector<ShareDimension> by);

// The text report and the JSON form (two-space indent, final line end).
void print_use_share(const UseShareReport& report, std::ostream& out);
std::string use_share_json_text(const UseShareReport& report);

// The command: parses the bounds and `by` (the database is not opened when
// they fail), opens memory.db at `memory_db`, creates the ledger tables,
// reads the rows and prints the report on `out`. `until` absent is now plus
// one second, so that rows of this second fall inside the exclusive end.
Status use_share(const std::filesystem::path& memory_db, std::string_view since,
                 const std::optional<std::string>& until, std::string_view by, bool json,
                 std::ostream& out);

}  // namespace orv::use_ledger
