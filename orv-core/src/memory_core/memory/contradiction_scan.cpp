// The contradiction scan's walk over the merged candidate list: judge while
// the budget lasts, queue while the queue has room, then move the lane's
// watermark unless a pair was left behind.
#include "memory/contradiction_scan.h"

#include <algorithm>
#include <string>

#include "config/memory_config.h"
#include "db/database.h"
#include "llm/llm_complete.h"
#include "memory/contradiction_lanes.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::contradictions {

namespace {

// A limit on the candidate rows standing in the table, not on those of one run, so rows left by
// earlier scans use it up.
constexpr std::uint64_t kDefaultMaxQueue = 2000;

// The order of the arguments decides the sides: `a` is stored as import and `b` as native. Slot,
// values and status are left for the judged path to fill in.
QueuedPair pair_row(const ScanChunk& a, const ScanChunk& b, double cosine) {
  QueuedPair row;
  row.import_chunk_id = a.id;
  row.native_chunk_id = b.id;
  row.import_text = a.text;
  row.native_text = b.text;
  row.import_scope = a.scope;
  row.native_scope = b.scope;
  row.cosine = cosine;
  return row;
}

Statement statement_of(const ScanChunk& c) {
  Statement s;
  s.scope = c.scope;
  // Assigned through a view of the chunk's own string, so keep the chunk alive while the Statement
  // is in use.
  if (c.created_at) s.recorded_at = std::string_view(*c.created_at);
  s.text = c.text;
  return s;
}

// The greatest creation time of both sides, compared byte by byte.
std::optional<std::string> newest_created(const ScanInput& input) {
  // Byte order equals time order only while all dates share one format, such as "2024-02-02
  // 10:00:00". Chunks that are in no pair count too, and without any date the result is empty.
  std::optional<std::string> out;
  for (const auto* side : {&input.import_side, &input.native_side}) {
    for (const auto& c : *side) {
      if (c.created_at && (!out || *c.created_at > *out)) out = *c.created_at;
    }
  }
  return out;
}

}  // namespace

std::uint64_t max_queue_from_env() {
  const auto raw = env::get("ORV_CONTRADICTIONS_MAX_QUEUE");
  const auto value = util::parse_u64(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
  // Only a missing value falls back to the default. A parsed 0 stays 0 and leaves no room in the
  // queue.
  return value.value_or(kDefaultMaxQueue);
}

Result<ContradictionReport> scan(db::Database& db, const config::memory_config::MemoryConfig& config,
                                 std::uint64_t max_judgements, double min_cosine, ChunkClass import_side,
                                 ChunkClass native_side, bool full) {
  const std::string lane = lane_label(import_side, native_side);
  auto loaded = load_scan_input(db, import_side, native_side);
  if (!loaded) return fail(loaded.error());
  const ScanInput& input = *loaded;

  const std::uint64_t max_queue = max_queue_from_env();
  auto queued_now = count_queued(db);
  if (!queued_now) return fail(queued_now.error());
  // A negative count would turn into a huge number in the cast, so it is raised to 0 first.
  const std::uint64_t queued = static_cast<std::uint64_t>(std::max<std::int64_t>(*queued_now, 0));
  // Compared before subtracting, because unsigned subtraction would wrap: a limit of 3 with 5 rows
  // queued must give 0.
  const std::uint64_t room = max_queue > queued ? max_queue - queued : 0;

  ContradictionReport report;
  if (!full) report.scanned_from = read_watermark(db, lane);
  report.import_chunks = input.import_side.size();

  const LaneResult lanes = candidate_lanes(input, min_cosine, report.scanned_from, LaneSettings::from_env());
  report.candidate_pairs = lanes.pairs.size();
  report.pairs_skipped_by_watermark = lanes.skipped_by_watermark;

  // A pair the judge could not settle is left for the next run, which a
  // moved watermark would hide from the cosine lane.
  bool judge_failed = false;
  for (const CandidatePair& pair : lanes.pairs) {
    const ScanChunk& a = input.import_side[pair.import_pos];
    const ScanChunk& b = input.native_side[pair.native_pos];
    const bool already = input.judged.contains({a.id, b.id});

    // The budget counts judge calls, not pairs, so a pair that is already known costs nothing.
    // Such pairs are counted as skipped only while budget is left.
    if (report.judged < max_judgements) {
      if (already) {
        ++report.skipped_already_judged;
        continue;
      }
      const std::string message = judge_user_message(statement_of(a), statement_of(b));
      // Counted before the call, so that failed calls use up the budget as well.
      ++report.judged;
      auto reply = llm::llm_complete(config, message, judge_system_prompt());
      if (!reply) {
        ++report.judge_errors;
        judge_failed = true;
        write_stderr_line("[contradictions] judge call failed: " + reply.error().message());
        continue;
      }
      const auto verdict = read_answer(*reply);
      if (!verdict) {
        ++report.judge_errors;
        judge_failed = true;
        write_stderr_line("[contradictions] unparseable judge output for pair (" + a.id + ", " + b.id + ")");
        continue;
      }
      QueuedPair row = pair_row(a, b, pair.cosine);
      row.slot = verdict->slot;
      row.import_value = verdict->import_value;
      row.native_value = verdict->native_value;
      if (verdict->contradiction) {
        row.status = "open";
        ++report.contradictions_found;
      } else {
        row.status = "no_conflict";
      }
      // Stored pair by pair. If this fails, the scan ends before the watermark is written, and the
      // verdicts stored earlier stay.
      if (auto s = record_judged_pair(db, row); !s) return fail(s.error());
      continue;
    }

    if (already) continue;
    // The counter grows by the rows really inserted, so an insert that adds none takes no room.
    if (report.queued_candidates < room) {
      auto inserted = queue_candidate(db, pair_row(a, b, pair.cosine));
      if (!inserted) return fail(inserted.error());
      report.queued_candidates += static_cast<std::uint64_t>(std::max<std::int64_t>(*inserted, 0));
    } else {
      // Only a new pair gets here. A full queue with nothing new to add does not hold the
      // watermark back.
      report.queue_capped = true;
    }
  }

  if (report.queue_capped || judge_failed) {
    report.scanned_through = report.scanned_from;
  } else if (auto newest = newest_created(input)) {
    if (auto s = write_watermark(db, lane, *newest); !s) return fail(s.error());
    report.scanned_through = std::move(newest);
  }
  return report;
}

}  // namespace orv::memory::contradictions
