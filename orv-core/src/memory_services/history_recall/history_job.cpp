// The prompt hook's history job: the project's own sources, never paths
// taken from the working folder.
#include "memory_search/recall.h"
#include "project/gateway_db_path.h"
#include "db/database.h"
#include "history_recall/history_window.h"
#include "history_recall/recall_history.h"

namespace orv::history_recall {

AsOfRecall memory_as_of(std::shared_ptr<db::Database> memory) {
  return [memory = std::move(memory)](
             std::string_view query, std::size_t k,
             std::string_view as_of) -> Result<std::vector<memory::SearchResult>> {
    namespace recall = memory_search;
    recall::RecallRequest request;
    request.query = std::string(query);
    request.top_k = k;
    // The hook waits well under a second for history; the fast search fits.
    request.mode = recall::RecallMode::Fast;
    request.top_k_explicit = true;
    return recall::recall_as_of(*memory, request, false, as_of);
  };
}

std::vector<HistoryLine> history_job(std::filesystem::path project_root,
                                     std::shared_ptr<db::Database> core,
                                     std::shared_ptr<db::Database> memory, std::string prompt) {
  // A relative root would resolve against whatever folder the daemon runs
  // in; such a root gets no chat source rather than someone else's file.
  std::optional<std::filesystem::path> gateway;
  if (project_root.is_absolute()) {
    if (auto path = project::gateway_db_path(project_root)) gateway = std::move(*path);
  }
  const AsOfRecall recall = memory ? memory_as_of(std::move(memory)) : AsOfRecall{};
  return recall_history(gateway, core.get(), recall, prompt, user_today());
}

}  // namespace orv::history_recall
