// The per-sub-question memory searches of the context command's prompt pass:
// each sub-question is searched on its own scoped thread, its demoted rows
// hidden and, under a scope prefix, only rows of that scope kept; the pass
// collects the jobs once every thread has ended.
//
// The jobs share nothing but the search callable and the prefix, both read
// only; the search must be safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/search_row_filters.h"
#include "util/error.h"

namespace orv::inject_select {

// What one job asks of the memory search command's core.
struct RowSearchQuery {
  std::string query;
  std::size_t top_k = 25;
  std::filesystem::path project;
  bool fast = true;
  bool include_archived = false;
  std::optional<std::string> as_of;
  std::optional<std::string> principal;
  std::optional<std::string> project_filter;
};

// The daemon's search with its local fallback, as rows; an error when both
// failed.
using RowSearch = std::function<Result<memory::SearchRows>(const RowSearchQuery&)>;

struct SubquestionJob {
  std::string question;
  std::filesystem::path project;
  memory::SearchRows rows;  // filled by the job
};

// Keeps the rows whose "chunk_scope" is a text beginning with `prefix`.
void retain_scope_prefix(memory::SearchRows& rows, std::string_view prefix);

// One job's body: 25 rows, fast, archived memories left out, no as-of time,
// principal or project filter. A failed search leaves the rows empty.
void subquestion_search_job(SubquestionJob& job, const RowSearch& search,
                            const std::optional<std::string>& scope_prefix);

// One job per sub-question, each on its own thread, in the questions' order.
std::vector<SubquestionJob> run_subquestion_jobs(const std::vector<std::string>& questions,
                                                 const std::filesystem::path& project,
                                                 const RowSearch& search,
                                                 const std::optional<std::string>& scope_prefix);

}  // namespace orv::inject_select
