// Disputed facts as open loops.
#include "use_ledger/receipts_pass.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "db/database.h"
#include "loops/open_loops.h"
#include "time_util/time_util.h"
#include "use_ledger/queues.h"
#include "util/text.h"

namespace orv::use_ledger {

namespace {

// Counted on text already made valid UTF-8, so the cut in disputed_ref works on whole characters.
constexpr std::size_t kWhatChars = 90;
constexpr std::string_view kHostOpened = "orv-console";
constexpr std::string_view kSettledBy = "settled";

}  // namespace

std::string disputed_ref(const QueueEntry& fact) {
  nlohmann::ordered_json ref;
  // sync_disputed finds a fact's loops again through this key. The two counts are those at opening
  // time; a loop that is already open keeps its old ones.
  ref["chunk_id"] = fact.chunk_id;
  ref["corrected"] = fact.corrected;
  ref["injected"] = fact.injected;
  ref["what"] = "settle a disputed memory: \"" +
                util::first_chars(util::to_valid_utf8(fact.text), kWhatChars) + "\"";
  return ref.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ReceiptCounts> sync_disputed(db::Database& core, std::span<const QueueEntry> disputed,
                                    std::string_view now) {
  ReceiptCounts counts;
  std::set<std::string> listed;
  for (const auto& fact : disputed) {
    // Listed before the lookup, so that a fact skipped because its lookup failed is not taken for
    // a departed one and settled below.
    listed.insert(fact.chunk_id);
    auto open = core.count_open_loops_by_ref(kDisputedFactKind, "chunk_id", fact.chunk_id);
    if (!open || *open > 0) continue;  // cannot tell: no possible duplicate
    auto opened = loops::insert_open_loop(core, kDisputedFactKind, disputed_ref(fact),
                                          std::nullopt, kHostOpened, now, std::nullopt);
    if (!opened) return fail(opened.error());
    ++counts.opened;
  }

  auto loops = core.list_open_loops(true, kDisputedFactKind);
  if (!loops) return fail(loops.error());
  for (const auto& loop : *loops) {
    const auto& ref = loop["ref"];
    if (!ref.is_object()) continue;
    auto id = ref.find("chunk_id");
    // A ref without a text chunk_id cannot be matched to a fact, so its loop stays open.
    if (id == ref.end() || !id->is_string()) continue;
    const std::string chunk_id = id->get<std::string>();
    if (listed.contains(chunk_id)) continue;
    auto closed =
        loops::close_open_loops(core, kDisputedFactKind, "chunk_id", chunk_id, kSettledBy, now);
    if (!closed) return fail(closed.error());
    // Closing goes by chunk_id and not by single loop, so the returned number is added.
    counts.settled += *closed;
  }
  return counts;
}

Result<ReceiptCounts> receipts_pass(db::Database& memory, db::Database& core) {
  auto report = queues(memory);
  // Stopping here matters: an empty list passed on in place of the error would settle the open
  // loops of every disputed fact.
  if (!report) return fail(report.error());
  const std::string now = time_util::now_utc_string();
  return sync_disputed(core, report->disputed, now);
}

}  // namespace orv::use_ledger
