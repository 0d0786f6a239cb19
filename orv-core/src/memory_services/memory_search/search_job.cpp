#include "memory_search/search_job.h"

#include "memory_search/recall.h"

namespace orv::memory_search {

Result<std::vector<orv::memory::SearchResult>> search_job(SearchJob job) {
  // Holding the handle in a local releases it when the job ends, whatever
  // the recall gave.
  const db::DatabasePtr db = std::move(job.db);
  if (!db) return fail("search job: no memory database connection");
  RecallRequest request;
  request.scope = std::move(job.scope);
  request.project = std::move(job.project);
  request.query = std::move(job.query);
  request.top_k = job.top_k;
  request.mode = job.fast ? RecallMode::Fast : RecallMode::Debug;
  request.top_k_explicit = true;
  if (job.as_of) return recall_as_of(*db, request, job.include_archived, *job.as_of);
  return continuity_recall(*db, request, job.include_archived);
}

}  // namespace orv::memory_search
