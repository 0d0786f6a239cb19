#include "continuity/search_job.h"

#include "api_http/memory_recall.h"

namespace orv::continuity::recall {

Result<std::vector<orv::memory::SearchResult>> search_job(SearchJob job) {
  namespace mem = orv::api_http::routes::memory;
  // Holding the handle in a local releases it when the job ends, whatever
  // the recall gave.
  const db::DatabasePtr db = std::move(job.db);
  if (!db) return fail("search job: no memory database connection");
  mem::RecallRequest request;
  request.scope = std::move(job.scope);
  request.project = std::move(job.project);
  request.query = std::move(job.query);
  request.top_k = job.top_k;
  request.mode = job.fast ? mem::RecallMode::Fast : mem::RecallMode::Debug;
  request.top_k_explicit = true;
  if (job.as_of) return mem::recall_as_of(*db, request, job.include_archived, *job.as_of);
  return mem::continuity_recall(*db, request, job.include_archived);
}

}  // namespace orv::continuity::recall
