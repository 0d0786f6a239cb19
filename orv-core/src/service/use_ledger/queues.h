// Read-side views of the use ledger in memory.db: the two review queues
// (facts shown to models often but never quoted back, and facts corrected
// more than once) and the injection history of one fact. Nothing here
// demotes or deletes a fact; the views only name what deserves a question.
//
// Thread-safe: each query holds the Database's lock for its statement; the
// daemon's pass may write the same table from another connection meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::use_ledger {

// One fact of a queue. `text` is empty once the chunk is gone.
struct QueueEntry {
  std::string chunk_id;
  std::string text;
  std::int64_t injected = 0;  // ledger rows of the fact
  std::int64_t cited = 0;
  std::int64_t corrected = 0;
  std::optional<std::string> last_at;

  friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

struct QueuesReport {
  std::vector<QueueEntry> load_bearing;
  std::vector<QueueEntry> disputed;
};

// What the ledger knows of one fact: row count, the sums of cited and
// corrected, the distinct hosts in ascending order, the earliest and latest
// injection (none without rows).
struct ChunkUse {
  std::string chunk_id;
  std::int64_t injected = 0;
  std::int64_t cited = 0;
  std::int64_t corrected = 0;
  std::vector<std::string> hosts;
  std::optional<std::string> first_at;
  std::optional<std::string> last_at;
};

// A fact is load-bearing when shown at least this often, never cited, and
// first shown at least kLoadBearingAge ago; disputed when corrected at least
// kDisputedCorrections times. Each queue holds at most kQueueLimit facts.
inline constexpr std::int64_t kLoadBearingInjections = 10;
inline constexpr std::chrono::seconds kLoadBearingAge{7'776'000};  // 90 days
inline constexpr std::int64_t kDisputedCorrections = 2;
inline constexpr std::int64_t kQueueLimit = 100;

// A parameter of a HAVING clause: ?1, ?2, … in order.
using QueueParam = std::variant<std::int64_t, std::string>;

// The facts whose ledger rows satisfy `having` (an SQL clause over the
// group, `u` the ledger and `c` the chunks), most injected first, at most
// kQueueLimit; equal counts in the database's order. Creates the ledger
// tables first unless the connection is read-only; a statement that cannot
// be prepared (a read-only file without the ledger) gives the empty list,
// a failing bind or row read is the error.
Result<std::vector<QueueEntry>> queue_rows(db::Database& memory, std::string_view having,
                                           std::span<const QueueParam> params);

// Both queues, with the load-bearing age counted back from `now`.
Result<QueuesReport> queues(db::Database& memory, std::chrono::system_clock::time_point now);
Result<QueuesReport> queues(db::Database& memory);

// The ledger's record of `chunk_id` (zeros, no hosts and no times when it
// has no rows). Creates the ledger tables first.
Result<ChunkUse> chunk_use(db::Database& memory, std::string_view chunk_id);

// The daemon's answer value: objects with their keys in name order.
nlohmann::json queues_value(const QueuesReport& report);

// The command line's JSON: fields in declaration order, two-space indent,
// a final line end.
std::string queues_json_text(const QueuesReport& report);
std::string chunk_use_json_text(const ChunkUse& use);

}  // namespace orv::use_ledger
