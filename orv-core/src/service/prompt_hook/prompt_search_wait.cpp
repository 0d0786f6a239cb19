// The prompt hook's search wait and confidence gate; see
// prompt_search_wait.h.
#include "prompt_hook/prompt_search_wait.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/error.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs the memory search against a time budget and then decides which hits are good enough to use.
// The handler's thread posts the main search, and later perhaps a fallback, to the pool; both
// leave their results in a shared, mutex-guarded rendezvous while the handler waits on its
// condition variable. The gate then filters hits by cosine similarity and score, against a floor
// and a threshold. Recall ids are kept in a ring that is only tried, never waited for.
void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Where the two searches leave their results. The handler and the pool
// jobs each hold a reference, so a job that finishes after the handler
// moved on writes into a rendezvous nobody reads.
struct Rendezvous {
  std::mutex mu;
  std::condition_variable changed;
  // Empty until the main search ends; once set, the inner result tells success from failure.
  std::optional<Result<SearchHits>> main;
  std::optional<SearchHits> fallback;  // set only by a fallback that finished
};

}  // namespace

Result<SearchHits> prompt_search_task(const PromptSearchInput& input) {
  if (!input.reader) return fail("prompt search: no memory.db connection");
  return prompt_search(input);
}

std::chrono::milliseconds prompt_search_test_delay() {
  // Read once per process, so later changes to the variable have no effect. An unset or unreadable
  // value means no delay.
  static const milliseconds delay = [] {
    auto ms = util::parse_u64(env::get("ORV_TEST_PROMPT_SEARCH_DELAY_MS"));
    return milliseconds(ms ? static_cast<milliseconds::rep>(*ms) : 0);
  }();
  return delay;
}

SearchWaitOutcome wait_for_search(const SearchWaitJobs& jobs, std::uint64_t budget_ms,
                                  const PostBlocking& post) {
  auto meet = std::make_shared<Rendezvous>();
  const auto spawned = Clock::now();
  // With a budget of 1800 ms the first wait ends at 500 ms; with 300 ms it ends together with the
  // deadline.
  const auto first_wait_end = spawned + milliseconds(std::min<std::uint64_t>(budget_ms, 500));
  const auto deadline = spawned + milliseconds(budget_ms);

  auto posted = post([meet, main = jobs.main] {
    Result<SearchHits> got = fail("prompt search crashed");
    try {
      got = main();
    } catch (...) {
      got = fail(fmt::format("prompt search crashed: {}",
                             util::exception_message(std::current_exception())));
    }
    // Locked only to publish, so the handler is not blocked while the search runs. An exception
    // has become an error by now, so a crash also wakes the handler.
    std::lock_guard lock(meet->mu);
    meet->main = std::move(got);
    meet->changed.notify_all();
  });
  SearchWaitOutcome outcome;
  // Without a posted job nothing would ever set the result, and waiting would just use up the
  // budget.
  if (!posted) return outcome;

  std::unique_lock lock(meet->mu);
  meet->changed.wait_until(lock, first_wait_end, [&] { return meet->main.has_value(); });
  if (!meet->main) {
    // Released while posting, so the main search can publish meanwhile and a post that ran the job
    // on this thread would not deadlock.
    lock.unlock();
    (void)post([meet, fallback = jobs.fallback] {
      try {
        SearchHits hits = fallback();
        std::lock_guard lock(meet->mu);
        meet->fallback = std::move(hits);
        meet->changed.notify_all();
      } catch (...) {
        // A fallback that crashed counts as one that did not finish.
      }
    });
    lock.lock();
    std::optional<SearchHits> kept;
    for (;;) {
      // Checked before the deadline, so a main result that is already there wins even when time
      // has run out.
      if (meet->main) break;
      // A finished fallback does not end the wait; it is held in reserve. Moving from the optional
      // leaves it set, so without the check on kept a later wake-up would replace the list with
      // the moved-from one.
      if (!kept && meet->fallback) kept = std::move(meet->fallback);
      if (Clock::now() >= deadline) {
        outcome.partial_reason = "search-budget";
        if (kept)
          log_line(fmt::format(
              "[hook-prompt] search exceeded {}ms budget — using keyword-verified fallback ({} "
              "candidates)\n",
              budget_ms, kept->size()));
        else
          log_line(fmt::format(
              "[hook-prompt] search exceeded {}ms budget and the keyword fallback did not finish "
              "— returning without memories, marked PARTIAL\n",
              budget_ms));
        // An empty list, not an absent one, when the fallback did not finish.
        outcome.hits = kept ? std::move(*kept) : SearchHits{};
        return outcome;
      }
      // Needs no predicate: any wake-up, spurious ones included, goes round the loop and checks
      // everything again.
      meet->changed.wait_until(lock, deadline);
    }
  }
  // Any other error leaves the hits absent and sets no partial reason.
  if (*meet->main) {
    outcome.hits = std::move(**meet->main);
  } else if (meet->main->error().code() == sqlite::kInterruptCode) {
    // Cut short by an interrupt on its connection every time it ran: the
    // reply says so instead of passing for a search that found nothing.
    outcome.partial_reason = "interrupted";
    outcome.hits = SearchHits{};
  }
  return outcome;
}

double gate_threshold(std::size_t words) { return words < 3 ? 0.15 : 0.08; }

double cosine_floor(std::optional<std::string_view> setting, std::string_view model_id) {
  if (setting) {
    // strtod needs a terminated string, which a string_view does not promise.
    std::string text(*setting);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The end check rejects trailing text such as "0.3x"; the finite check and the range reject
    // "inf", "nan" and 1.5.
    if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(v) && v >= 0 && v <= 1)
      return v;
  }
  return model_id == "all-MiniLM-L6-v2" ? 0.3 : 0.4;
}

GateResult confidence_gate(const SearchHits& hits, std::size_t words, double floor) {
  GateResult r;
  r.threshold = gate_threshold(words);
  r.floor = floor;
  if (hits.empty()) return r;
  // Takes the first hit as the best, so the list must come in best first.
  r.top_score = hits.front().score;
  r.top_cosine = hits.front().raw_vector_sim.value_or(0);
  bool any_above_floor = false;
  for (const auto& h : hits)
    if (h.raw_vector_sim && *h.raw_vector_sim >= floor) any_above_floor = true;
  // A first hit without a similarity prevents this verdict, as does one hit at the floor.
  // Similarities 0.35 and 0.31 under a floor of 0.4 trigger it, and nothing is kept.
  r.low_confidence = hits.front().raw_vector_sim.has_value() && !any_above_floor;
  if (r.low_confidence) return r;
  for (const auto& h : hits) {
    // Scores must be strictly above the threshold, while a similarity equal to the floor passes. A
    // vector hit that was not reranked needs no minimum score.
    bool pass;
    if (!h.raw_vector_sim)
      pass = h.score > r.threshold;
    else if (*h.raw_vector_sim < floor)
      pass = false;
    else
      pass = !h.reranked || h.score > r.threshold;
    if (pass) r.kept.push_back(h);
  }
  return r;
}

bool try_record_recall(RecentRecallRing& ring, std::vector<std::string> ids) {
  std::unique_lock lock(ring.mu, std::try_to_lock);
  if (!lock) return false;
  ring.entries.push_back(std::move(ids));
  while (ring.entries.size() > kRecentRecallEntries) ring.entries.pop_front();
  return true;
}

std::optional<std::vector<std::string>> try_recent_recall_ids(RecentRecallRing& ring) {
  std::unique_lock lock(ring.mu, std::try_to_lock);
  if (!lock) return std::nullopt;
  // Keeps the first occurrence of each id, going from the oldest entry to the newest.
  std::set<std::string> seen;
  std::vector<std::string> ids;
  for (const auto& entry : ring.entries)
    for (const auto& id : entry)
      if (seen.insert(id).second) ids.push_back(id);
  return ids;
}

}  // namespace orv::prompt_hook
