// The prompt hook's memory search, run on the host's blocking pool: the
// prompt split into clauses, each searched through the prompt cache, the
// hits merged by chunk and capped.
//
// One-shot, keeping nothing between calls; it shares the database handles
// with other tasks, each statement taking the handle's lock only for
// itself, so the searches of concurrent prompts interleave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_cache/search_with_cache.h"
#include "util/error.h"

namespace orv::prompt_hook {

using memory_cache::Hits;

// What the prompt hook captures when it starts the search.
struct PromptSearchInput {
  std::filesystem::path cwd;
  std::string prompt;
  std::optional<std::string> scope;
  std::optional<std::string> project;
  std::chrono::steady_clock::time_point handler_start;
  std::uint64_t handler_ms_at_spawn = 0;
  std::uint64_t budget_ms = 0;
  std::shared_ptr<db::Database> reader;
  std::shared_ptr<db::Database> writer;
};

// The prompt hook's hit count: ORV_MEMORY_TOP_K as an unsigned decimal
// (a leading "+" allowed, blanks not); unset, invalid, overflowing or 0
// gives 5, above 10 gives 10.
std::size_t prompt_top_k();

struct ClauseLimits {
  std::size_t per_clause = 0;
  std::size_t final_cap = 0;
};

// One clause searches with top_k and keeps top_k; two or more search with 4
// each and keep 6 when top_k is below 7, else top_k.
ClauseLimits clause_limits(std::size_t top_k, std::size_t clauses);

// Searches one clause: (presence, clause text, limit) → hits or error.
using ClauseSearch = std::function<Result<Hits>(const brain::Presence&, std::string_view,
                                                std::size_t)>;

// The error of a prompt search whose clause was cut short by an interrupt
// (meant for another search on its connection) on each of its three runs;
// its code is SQLITE_INTERRUPT's.
inline constexpr std::string_view kClauseInterrupted =
    "prompt search: cut short by an interrupt meant for another search";

// The prompt hook's search. Fails when the presence cannot be detected or a
// clause search fails, or with kClauseInterrupted. Writes one "[hook-prompt] compound clause" line per
// clause when there are several, and one "[main-search]" line per completed
// search. Hits come best score first, ties by chunk id.
Result<Hits> prompt_search(const PromptSearchInput& input);

// The same with the clause search given (the real one is
// memory_cache::search_with_cache on the input's handles).
Result<Hits> prompt_search(const PromptSearchInput& input, const ClauseSearch& search);

}  // namespace orv::prompt_hook
