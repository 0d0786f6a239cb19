// Reading search hits for the retrieval bench.
#include "memory_bench/scoped_hits.h"

#include "util/json_instances.h"

namespace orv::retrieval_bench {
namespace {

// Turns a JSON array of search hits into text and score pairs, in input order. Each field goes
// through a lookup that answers null for a non-object or an absent key, so an odd hit falls back
// to defaults instead of throwing. The scope filter uses the same lookup and drops whatever has no
// string scope.
const nlohmann::json* member(const nlohmann::json& hit, const char* name) {
  if (!hit.is_object()) return nullptr;
  const auto it = hit.find(name);
  return it == hit.end() ? nullptr : &*it;
}

bool in_scope(const nlohmann::json& hit, std::string_view prefix) {
  const nlohmann::json* scope = member(hit, "chunk_scope");
  return scope != nullptr && scope->is_string() &&
         scope->get_ref<const std::string&>().starts_with(prefix);
}

}  // namespace

std::vector<ScopedHit> scoped_hits(const nlohmann::json& hits,
                                   const std::optional<std::string_view>& prefix) {
  std::vector<ScopedHit> out;
  if (!hits.is_array()) return out;
  for (const nlohmann::json& hit : hits) {
    // An absent prefix skips the scope test altogether, so even a non-object element then yields
    // an entry, with empty text and score 0.
    if (prefix && !in_scope(hit, *prefix)) continue;
    ScopedHit kept;
    if (const auto* text = member(hit, "text"); text != nullptr && text->is_string())
      kept.text = text->get<std::string>();
    if (const auto* score = member(hit, "score"); score != nullptr && score->is_number())
      kept.score = score->get<double>();
    out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace orv::retrieval_bench
