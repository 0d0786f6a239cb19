// `mem similar`; see similar.h.
#include "cli/mem/similar.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "cli/mem/open_memory_db.h"
#include "db/database.h"
#include "memory/similar_chunks.h"
#include "util/json_instances.h"

namespace orv::cli::mem {

std::string similar_text(std::string_view chunk, double min_cos,
                         const std::vector<memory::search::SimilarChunk>& neighbours) {
  // The floor is named because an empty answer means only that nothing reached it.
  if (neighbours.empty()) return fmt::format("no neighbors ≥ cos {:.2f} for '{}'\n", min_cos, chunk);
  std::string out = fmt::format("{} neighbor(s) of {}:\n", neighbours.size(), chunk);
  for (const auto& n : neighbours) {
    // Works on a copy, so the caller's snippet keeps its line breaks for other uses.
    std::string snippet = n.snippet;
    std::ranges::replace(snippet, '\n', ' ');
    out += fmt::format("  {:.3f} [{}] {} — {}\n", n.similarity, n.provenance, n.path, snippet);
  }
  return out;
}

std::string similar_json(std::string_view chunk, const std::vector<memory::search::SimilarChunk>& neighbours) {
  auto rows = nlohmann::json::array();
  for (const auto& n : neighbours)
    rows.push_back({{"chunk_id", n.chunk_id},
                    {"cls", n.provenance},
                    {"cos", n.similarity},
                    {"path", n.path},
                    {"scope", n.scope},
                    {"snippet", n.snippet}});
  const nlohmann::json answer{{"chunk", chunk}, {"count", neighbours.size()}, {"neighbors", std::move(rows)}};
  // The replace handler turns invalid UTF-8 in a snippet into the replacement character; the
  // default handler would throw. Indent -1 keeps the answer on one line.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Nothing is printed until both the open and the search have succeeded, so on an error `out` stays
// untouched and the caller gets the Status.
Status similar(const std::filesystem::path& memory_db, const SimilarQuery& query, bool json, std::ostream& out) {
  auto db = open_memory_db(memory_db);
  if (!db) return fail(db.error());
  auto found = (*db)->with([&](db::Connection& c) {
    // The flag is negated because the search takes the opposite sense: whether to leave out chunks
    // of the same file.
    return memory::search::vector_search(c, query.chunk, query.top_k, query.min_cos, !query.include_same_file,
                                         query.same_scope_only, query.project);
  });
  if (!found) return fail(found.error());
  out << (json ? similar_json(query.chunk, *found) : similar_text(query.chunk, query.min_cos, *found));
  return {};
}

}  // namespace orv::cli::mem
