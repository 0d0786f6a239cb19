// The use ledger's reader of inject events: the next batch of the core
// file's "inject" turn events after a watermark, each with the chunk ids its
// meta lists. Thread-safe: the read holds the database's lock throughout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::use_ledger {

struct InjectEventRow {
  std::int64_t id = 0;
  std::string turn_id;
  std::string lane;  // empty when the column is NULL
  std::string source;
  std::string at;    // as stored
  std::vector<std::string> chunk_ids;

  friend bool operator==(const InjectEventRow&, const InjectEventRow&) = default;
};

// ?1 the id after which to read, ?2 the most rows. The LIKE only narrows the
// rows to those that mention the member; the JSON decides what they list.
inline constexpr std::string_view kInjectEventsSql =
    "SELECT id, turn_id, COALESCE(lane,''), source, at, meta FROM turn_events WHERE kind = "
    "'inject' AND id > ?1 AND meta LIKE '%chunk_ids%' ORDER BY id LIMIT ?2";

// The "chunk_ids" array of the JSON object in `meta`, in order with repeats,
// when every element is a text; otherwise (not JSON, no such member, not an
// array, any element not a text) the empty list.
std::vector<std::string> chunk_ids_of_meta(std::string_view meta);

// At most `limit` inject events with ids above `after_id`, in ascending id
// order. A row whose id is not an integer, or whose turn_id, source, at or
// meta is not a text (NULL included), fails the whole read with the column's
// conversion error; statement errors are returned unchanged.
Result<std::vector<InjectEventRow>> read_inject_events(db::Database& core, std::int64_t after_id,
                                                       std::int64_t limit);

}  // namespace orv::use_ledger
