// Recording commitments and close reports; see record.h.
#include "commitments/record.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commitments/arming.h"
#include "commitments/due.h"
#include "commitments/similarity.h"
#include "commitments/tz_nudge.h"
#include "db/database.h"
#include "db/open_loops.h"
#include "db/record_transaction.h"
#include "loops/open_loops.h"

namespace orv::commitments {

namespace {

using nlohmann::json;

constexpr double kMinConfidence = 0.5;

std::string member_text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_duplicate(const RecordRun& run, const KeyPair& key) {
  if (contains_key_pair(run.open_keys, key) || contains_key_pair(run.stored_keys, key)) return true;
  for (const auto* list : {&run.open_keys, &run.stored_keys})
    for (const auto& known : *list)
      if (similar_what(key.first, known.first)) return true;
  return false;
}

// The stored ref: keys in ascending byte order (nlohmann::json sorts them).
std::string commitment_ref(const ExtractedCommitment& c, std::string_view tz_source,
                           const DueResolution& due) {
  json ref = {{"what", c.what},
              {"party", c.party},
              {"direction", c.direction},
              {"due_text", c.due_text},
              {"due_precision", c.due_precision},
              {"confidence", c.confidence},
              {"tz_source", std::string(tz_source)}};
  if (!due.dated()) ref["undated_reason"] = due.text;
  return ref.dump(-1, ' ', false, json::error_handler_t::replace);
}

void record_closes(RecordRun& run, const LaneMessage& message, std::span<const Close> closes) {
  run.report.closes_seen += closes.size();
  for (const auto& close : closes) {
    const std::string key = normalize_text(close.matches);
    const CloseTarget* target = nullptr;
    for (const auto& t : run.close_targets) {
      if (t.what == key || t.what.find(key) != std::string::npos ||
          key.find(t.what) != std::string::npos) {
        target = &t;
        break;
      }
    }
    if (target == nullptr) continue;
    const json patch = {{"close_reported",
                         {{"evidence", close.evidence},
                          {"confidence", close.confidence},
                          {"at", fmt_instant(run.now)},
                          {"turn", message.turn_id}}}};
    auto merged = run.db.merge_open_loop_ref(target->loop_id, patch);
    if (!merged) {
      fmt::print(stderr, "[commitments] record close report on {}: {}\n", target->loop_id,
                 merged.error().message());
      ++run.report.errors;
    } else if (*merged) {
      ++run.report.close_reports_recorded;
    }
  }
}

// The loop and its reminder task in one transaction that commits after the
// arming whatever it gave, so a stored commitment never lacks its reminder.
// The outer error is the insert's; the arming's own result comes in `armed`.
Result<std::int64_t> insert_and_arm(RecordRun& run, const LaneMessage& message,
                                    std::string_view host, const std::string& ref,
                                    const DueResolution& due, Result<Armed>& armed) {
  const std::string opened_at = fmt_instant(run.now);
  const auto due_at = due.due_at();
  return run.db.with([&](db::Connection& c) {
    return db::in_write_transaction<std::int64_t>(c, [&](db::Connection& c) -> Result<std::int64_t> {
      auto id = loops::insert_open_loop_on(c, "commitment", ref, message.turn_id, host, opened_at,
                                           due_at);
      if (!id) return fail(id.error());
      armed = arm_reminder_on(c, *id, due_at);
      return *id;
    });
  });
}

}  // namespace

std::vector<CloseTarget> open_commitment_whats(std::span<const json> loops) {
  std::vector<CloseTarget> out;
  for (const auto& loop : loops) {
    if (!loop.is_object()) continue;
    auto id = loop.find("id");
    if (id == loop.end() || !id->is_number_integer()) continue;
    auto ref = loop.find("ref");
    std::string what = normalize_text(ref == loop.end() ? "" : member_text(*ref, "what"));
    if (what.size() <= 5) continue;
    out.push_back({id->get<std::int64_t>(), std::move(what)});
  }
  return out;
}

Status record_answer(RecordRun& run, const LaneMessage& message,
                     std::span<const ExtractedCommitment> commitments,
                     std::span<const Close> closes) {
  record_closes(run, message, closes);
  const std::string host = host_for_event(message.source, message.conversation_id);
  const std::string_view source = tz_source(run.zone);
  const bool host_zone = run.zone.kind() == user_time::UserZone::Kind::kSystemLocal;

  for (const auto& c : commitments) {
    if (c.confidence < kMinConfidence) continue;
    KeyPair key{normalize_text(c.what), normalize_text(c.party)};
    if (is_duplicate(run, key)) {
      ++run.report.duplicates;
      continue;
    }
    const DueResolution due = resolve_due(c, run.now, run.zone);
    if (!due.dated()) ++run.report.undated;

    Result<Armed> armed = Armed::kNothing;
    auto id = insert_and_arm(run, message, host, commitment_ref(c, source, due), due, armed);
    if (!id) return fail(id.error().context("open_loops_insert"));
    if (!armed) {
      fmt::print(stderr, "[commitments] arm loop {}: {}\n", *id, armed.error().chain());
      ++run.report.errors;
    } else if (*armed == Armed::kArmed) {
      ++run.report.armed;
    }
    run.stored_keys.push_back(std::move(key));

    if (host_zone && due.dated()) {
      auto nudged = nudge_timezone(run.now, run.zone);
      if (!nudged)
        fmt::print(stderr, "[commitments] timezone nudge: {}\n", nudged.error().chain());
      else if (*nudged)
        run.report.tz_nudged = true;
    }
    ++run.report.stored;
  }
  return {};
}

}  // namespace orv::commitments
