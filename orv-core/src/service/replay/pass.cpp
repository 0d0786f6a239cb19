// The sampling pass of `replay` and the command around it.
#include "replay/pass.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "config/memory_config.h"
#include "db/core_path.h"
#include "db/database.h"
#include "llm/llm_complete.h"
#include "project/output.h"
#include "replay/gates.h"
#include "replay/judge.h"
#include "replay/receipt.h"
#include "replay/text_rules.h"
#include "replay/turns.h"
#include "time_util/time_util.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::replay {
namespace {

// The daily bound the hosted refusal names: two calls per replay under the
// default cap.
constexpr std::int64_t kHostedCallBound = 2 * kDefaultDailyCap;

// Candidates fetched per turn the pass may record.
constexpr std::int64_t kCandidatesPerTurn = 2;

// One turn: true when it was judged and recorded.
Result<bool> replay_turn(db::Database& db, const config::memory_config::MemoryConfig& config,
                         const ReplayTurn& turn, ReplayPass& pass) {
  // The recorded memory is trimmed before it is looked up in the request, so blank space at its
  // ends does not take part in the match.
  const std::string memory(util::trim(turn.memory));
  // Replacing the memory with an empty text gives the request to send again. When that is not
  // possible the turn is only tallied as skipped: no call is made and no row is stored.
  auto ablated = swap_block(turn.request, memory, "");
  if (!ablated) {
    ++pass.skipped_unablatable;
    return false;
  }
  auto without = llm::llm_complete(config, *ablated, std::nullopt);
  if (!without) {
    // A failed re-dispatch is printed and the pass goes on. The turn gets no row and raises
    // neither calls nor replayed, so it does not use up the limit.
    project::print_error_text(fmt::format("[replay] turn {}: re-dispatch failed: {}\n",
                                          util::first_chars(turn.turn_id, 8), without.error().chain()));
    return false;
  }
  // The judge compares the recorded answer, written with the memory, with the fresh one; the order
  // of the arguments matters, as the prompt asks what the first has over the second.
  auto judged = llm::llm_complete(config, judge_prompt(turn.answer, *without), std::nullopt);
  JudgeVerdict verdict;
  if (judged) {
    verdict = read_judge_answer(*judged);
    pass.calls += 2;
  } else {
    // A judge failure still produces a row, with the verdict "unknown", and counts one call for
    // the re-dispatch that did succeed.
    verdict = unreachable_judge(judged.error().chain());
    pass.calls += 1;
  }
  // The row is written before the tallies are raised, so changed, same, unknown and replayed count
  // stored rows only. An insert error ends the whole pass.
  if (auto stored =
          record_replay(db, turn.turn_id, verdict.verdict, verdict.text, pass.provider, time_util::now_utc_string());
      !stored)
    return fail(stored.error());
  if (verdict.verdict == "yes") {
    ++pass.changed;
  } else if (verdict.verdict == "no") {
    ++pass.same;
  } else {
    ++pass.unknown;
  }
  ++pass.replayed;
  return true;
}

}  // namespace

// The checks run from the switches to the database, so a pass that is switched off costs no query.
// limit is written only on the last path and keeps its value when a reason is returned.
std::optional<std::string> decline_reason(db::Database& db, const std::string& provider, std::int64_t& limit) {
  if (!replay_enabled()) return "ORV_REPLAY_ENABLED is not 1 — counterfactual replay is opt-in";
  if (!is_local_provider(provider) && !hosted_allowed())
    return fmt::format(
        "`{}` is a hosted API and ORV_REPLAY_HOSTED is not 1 — up to {} calls a day would be billed to your "
        "account; set it to opt in, or point the extractor at a local model",
        provider, kHostedCallBound);
  const std::int64_t cap = daily_cap();
  const std::int64_t today = replays_today(db);
  // Tested with less-than so that a cap lowered below today's count also declines.
  if (cap - today < 1)
    return fmt::format(
        "the daily cap of {} replays is already used ({} today) — set ORV_REPLAY_DAILY_CAP to spend more on "
        "purpose",
        cap, today);
  // With a cap of 20, 15 replays today and a limit of 10, the pass may record 5.
  limit = std::min(cap - today, limit);
  return std::nullopt;
}

Result<ReplayPass> sampling_pass(db::Database& db, const config::memory_config::MemoryConfig& config,
                                 const std::string& provider, std::int64_t limit) {
  ReplayPass pass;
  pass.provider = provider;
  // Asks for twice the limit, because some candidates may be skipped or fail without being
  // recorded; a limit of 5 asks for 10.
  auto candidates = eligible_turns(db, kCandidatesPerTurn * limit);
  if (!candidates) return fail(candidates.error());
  pass.eligible = static_cast<std::int64_t>(candidates->size());
  for (const ReplayTurn& turn : *candidates) {
    // Only recorded turns count here, so the loop moves on to spare candidates until the limit is
    // met or the list ends.
    if (pass.replayed >= limit) break;
    if (auto done = replay_turn(db, config, turn, pass); !done) return fail(done.error());
  }
  return pass;
}

std::string render_pass(const ReplayPass& pass) {
  if (pass.declined) return "replay: declined: " + *pass.declined;
  return fmt::format(
      "replay: {} eligible, {} replayed on {} ({} calls) — {} changed, {} same, {} unknown, {} could not be "
      "ablated",
      pass.eligible, pass.replayed, pass.provider, pass.calls, pass.changed, pass.same, pass.unknown,
      pass.skipped_unablatable);
}

std::string pass_json(const ReplayPass& pass) {
  nlohmann::ordered_json out;
  out["eligible"] = pass.eligible;
  out["replayed"] = pass.replayed;
  out["changed"] = pass.changed;
  out["same"] = pass.same;
  out["unknown"] = pass.unknown;
  out["skipped_unablatable"] = pass.skipped_unablatable;
  out["calls"] = pass.calls;
  out["provider"] = pass.provider;
  // Stays null for a pass that ran, which lets a reader of the JSON tell a declined pass from one
  // that found no turns.
  out["declined"] = util::json_or_null<nlohmann::ordered_json>(pass.declined);
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status run_cycle(const std::filesystem::path& root, bool run, std::size_t limit, bool json) {
  auto opened = db::Database::new_(db::core_db_path(root).string());
  if (!opened) return fail(opened.error().context("open orv-core.db"));
  // db refers to the database owned by opened, which must stay alive until the function returns.
  db::Database& db = **opened;

  if (!run) {
    auto shown = receipt(db, kReceiptDays);
    if (!shown) return fail(shown.error());
    // The text receipt ends its own lines, while the JSON has no line end and gets one here.
    project::print_text(json ? receipt_json(*shown) + "\n" : render_receipt(*shown));
    return {};
  }

  const auto config = load_config();
  const std::string provider = provider_name(config);
  // Clamps before the cast, so a huge limit cannot turn negative. A quarter of the range also
  // leaves room for sampling_pass to double the value without overflow.
  auto pass_limit = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max() / 4));
  ReplayPass pass;
  pass.provider = provider;
  // Also lowers pass_limit to the rest of the daily cap, so it has to run before sampling_pass
  // takes that value.
  pass.declined = decline_reason(db, provider, pass_limit);
  if (!pass.declined) {
    auto ran = sampling_pass(db, config, provider, pass_limit);
    if (!ran) return fail(ran.error());
    // Replaces the placeholder whole; sampling_pass has set the provider in its own result.
    pass = std::move(*ran);
  }
  // A declined pass is printed like any other and the command still succeeds; only database errors
  // make it fail.
  project::print_line(json ? pass_json(pass) : render_pass(pass));
  return {};
}

}  // namespace orv::replay
