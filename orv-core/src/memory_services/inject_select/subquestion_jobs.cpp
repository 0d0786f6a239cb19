// Sub-question search jobs on scoped threads.
#include "inject_select/subquestion_jobs.h"

#include <algorithm>
#include <thread>

#include "util/json_instances.h"

namespace orv::inject_select {

void retain_scope_prefix(memory::SearchRows& rows, std::string_view prefix) {
  auto end = std::stable_partition(rows.begin(), rows.end(), [&](const nlohmann::json& row) {
    if (!row.is_object()) return false;
    auto it = row.find("chunk_scope");
    return it != row.end() && it->is_string() && it->get_ref<const std::string&>().starts_with(prefix);
  });
  rows.erase(end, rows.end());
}

void subquestion_search_job(SubquestionJob& job, const RowSearch& search,
                            const std::optional<std::string>& scope_prefix) {
  RowSearchQuery q;
  q.query = job.question;
  q.project = job.project;
  auto found = search(q);
  if (!found) {
    job.rows.clear();
    return;
  }
  memory::hide_demoted_rows(*found);
  if (scope_prefix) retain_scope_prefix(*found, *scope_prefix);
  job.rows = std::move(*found);
}

std::vector<SubquestionJob> run_subquestion_jobs(const std::vector<std::string>& questions,
                                                 const std::filesystem::path& project,
                                                 const RowSearch& search,
                                                 const std::optional<std::string>& scope_prefix) {
  std::vector<SubquestionJob> jobs;
  jobs.reserve(questions.size());
  for (const auto& q : questions) jobs.push_back({q, project, {}});
  {
    std::vector<std::jthread> threads;
    threads.reserve(jobs.size());
    for (auto& job : jobs)
      threads.emplace_back([&job, &search, &scope_prefix] { subquestion_search_job(job, search, scope_prefix); });
  }  // every thread joined here
  return jobs;
}

}  // namespace orv::inject_select
