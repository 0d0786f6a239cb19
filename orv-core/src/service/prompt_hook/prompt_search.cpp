// The prompt hook's clause search; see prompt_search.h.
#include "prompt_hook/prompt_search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "channel/utf8.h"
#include "brain/presence.h"
#include "memory/search_result.h"
#include "memory_cache/search_with_cache.h"
#include "prompt_hook/prompt_queries.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::prompt_hook {


namespace {

using Steady = std::chrono::steady_clock;

// Runs the memory search for one prompt and merges the results. The two-argument prompt_search
// holds the whole flow: it detects the presence once, splits the prompt into clauses, searches
// them one after another through the given callback, keeps the best hit per chunk, then sorts and
// cuts the list. The one-argument form supplies the cached search as that callback. Any failing
// step ends the whole search with its error, so no partial list is returned. Timings are collected
// on the way and written to stderr at the end.
constexpr int kClauseAttempts = 3;

// Fractions of a millisecond are cut off, and a negative duration counts as 0 instead of wrapping
// to a huge unsigned value.
std::uint64_t whole_ms(Steady::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n) {
  return channel::first_scalars_view(text, n);
}

}  // namespace

// Gives 1 to 10. "3" and "+3" give 3 and "25" gives 10, while unset, empty, "0", "-3", "7x" or a
// number too large for 64 bits gives the default 5.
std::size_t prompt_top_k() {
  constexpr std::size_t kDefault = 5;
  const auto value = env::get("ORV_MEMORY_TOP_K");
  if (!value) return kDefault;
  std::string_view digits = *value;
  // std::from_chars accepts no plus sign, so one is removed by hand; a second one makes the value
  // invalid.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The check on `end` rejects trailing characters, which from_chars would otherwise leave unread
  // without an error.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return kDefault;
  if (n == 0) return kDefault;
  return n > 10 ? 10 : static_cast<std::size_t>(n);
}

// A single clause gets top_k for both limits. Several clauses with top_k 5 get {4, 6}, and with
// top_k 8 {4, 8}.
ClauseLimits clause_limits(std::size_t top_k, std::size_t clauses) {
  if (clauses < 2) return {top_k, top_k};
  return {4, top_k < 7 ? 6 : top_k};
}

Result<Hits> prompt_search(const PromptSearchInput& input) {
  // `reader` must be set, as it is dereferenced here without a check.
  db::Database& reader = *input.reader;
  db::Database* writer = input.writer.get();
  return prompt_search(input, [&](const brain::Presence& presence, std::string_view clause,
                                  std::size_t limit) {
    return memory_cache::search_with_cache(reader, writer, presence, clause, limit, input.scope,
                                           input.project);
  });
}

Result<Hits> prompt_search(const PromptSearchInput& input, const ClauseSearch& search) {
  // Taken before any other work, so it covers just the wait between the handler's start and this
  // call.
  const std::uint64_t queued_ms = whole_ms(Steady::now() - input.handler_start);

  const auto presence_start = Steady::now();
  auto presence = brain::Presence::detect(input.cwd);
  const std::uint64_t presence_ms = whole_ms(Steady::now() - presence_start);
  if (!presence) return fail(presence.error());

  // A blank prompt gives no clauses: the loop does not run and the result is an empty list, not an
  // error.
  std::vector<std::string> clauses = split_prompt_queries(input.prompt);
  const std::size_t n = clauses.size();
  const ClauseLimits limits = clause_limits(prompt_top_k(), n);

  std::map<std::string, memory::SearchResult> best;
  std::vector<std::uint64_t> clause_ms;
  for (std::size_t i = 0; i < n; ++i) {
    const auto started = Steady::now();
    // A search stopped on the same reader connection can cut this clause's
    // statements short, which its legs report as fewer rows: such a clause
    // is searched again, and a clause cut every time fails the search
    // rather than pass a short list for a whole one.
    std::optional<Result<Hits>> found;
    for (int attempt = 1;; ++attempt) {
      // Made anew for each attempt and before its search, so an interruption in an earlier attempt
      // does not count against this one.
      const sqlite::InterruptWatch watch;
      found.emplace(search(*presence, clauses[i], limits.per_clause));
      // The interruption is checked before the result, so an error from an interrupted attempt
      // also leads to a retry.
      if (!watch.interrupted()) break;
      if (attempt == kClauseAttempts)
        return fail(Error(std::string(kClauseInterrupted), sqlite::kInterruptCode));
    }
    Result<Hits>& hits = *found;
    if (!hits) return fail(hits.error());
    // Includes the attempts that were cut short, not just the last one.
    const std::uint64_t ms = whole_ms(Steady::now() - started);
    clause_ms.push_back(ms);
    if (n > 1)
      std::fputs(fmt::format("[hook-prompt] compound clause {}/{} {} → {} hits ({}ms)\n", i + 1, n,
                             util::quoted(first_chars(clauses[i], 50)), hits->size(), ms)
                     .c_str(),
                 stderr);
    for (auto& hit : *hits) {
      auto it = best.find(hit.chunk_id);
      // The same chunk can match several clauses but is kept once, with its highest score; on a
      // tie the hit of the earlier clause stays.
      if (it == best.end())
        best.emplace(hit.chunk_id, std::move(hit));
      else if (hit.score > it->second.score)
        it->second = std::move(hit);
    }
  }

  Hits merged;
  merged.reserve(best.size());
  for (auto& [id, hit] : best) merged.push_back(std::move(hit));
  // The map already walks chunk ids in byte order; a stable sort keeps that
  // order among equal scores.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  // Must follow the sort, so that the lowest scores are the ones dropped.
  if (merged.size() > limits.final_cap) merged.resize(limits.final_cap);

  const std::uint64_t total_ms = whole_ms(Steady::now() - input.handler_start);
  std::uint64_t clauses_sum_ms = 0;
  for (auto ms : clause_ms) clauses_sum_ms += ms;
  // "late" only reports that the budget was exceeded; the hits are returned all the same. total_ms
  // counts from the handler's start and so includes queued_ms.
  std::fputs(fmt::format("[main-search] handler_ms_at_spawn={} budget_ms={} total_ms={} "
                         "queued_ms={} presence_ms={} clauses={} clause_ms=[{}] clauses_sum_ms={} "
                         "returned={} late={}\n",
                         input.handler_ms_at_spawn, input.budget_ms, total_ms, queued_ms,
                         presence_ms, n, fmt::join(clause_ms, ", "), clauses_sum_ms, merged.size(),
                         total_ms > input.budget_ms)
                 .c_str(),
             stderr);
  return merged;
}

}  // namespace orv::prompt_hook
