// The replay receipt: what the memory changed in the verdicts of the last
// days, counted over rubric-2 rows only, as a line, a text block and JSON.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::replay {

// Replays needed in the window before a number is given.
inline constexpr std::int64_t kMinForReceipt = 30;
inline constexpr std::int64_t kReceiptDays = 7;

struct ReplayReceipt {
  std::string verdict;  // "ok", or "unknown" with too few replays
  std::string line;
  std::int64_t changed = 0;
  std::int64_t total = 0;
  std::int64_t unknown = 0;
  // The newest "yes" rows (turn id, judge text), at most 3; only with "ok".
  std::vector<std::pair<std::string, std::string>> examples;
};

// The receipt of the last `days` days. A count that cannot be read counts
// 0; an error of the examples query is returned.
Result<ReplayReceipt> receipt(db::Database& db, std::int64_t days);

// The text form, every line ended.
std::string render_receipt(const ReplayReceipt& receipt);
// The JSON form, two-space indented, no line end.
std::string receipt_json(const ReplayReceipt& receipt);

}  // namespace orv::replay
