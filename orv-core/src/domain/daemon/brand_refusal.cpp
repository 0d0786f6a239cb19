// The brand-mode refusal and the PARTIAL notice; see brand_refusal.h.
#include "daemon/brand_refusal.h"

#include <fmt/format.h>

#include <array>

#include "principal/principal.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

// Builds two replies that stand in for normal work. For a brand stack, the command name is matched
// against a fixed list, and a search is judged by the principal in its payload; a refusal then
// carries the reason below in place of memory. The notice for a cut-short recall is put together
// from the reason and from whether some memories were already shown. No state is kept between
// calls.
constexpr std::string_view kBrandReason = "brand_mode_requires_member_principal";

// The commands that read memory with no principal of their own.
constexpr std::array<std::string_view, 11> kBrandGuarded{
    "prompt",         "context",        "open_loops",     "page_match",
    "entity_page",    "memory_render",  "memory_queues",  "library_match",
    "interview_next", "page_fill_plan", "entities_ranked"};

// Checks the shape from the outside in, so a request that is no object, a missing payload or a
// principal that is not text all count as naming nobody. The string test has to stay before
// get_ref, which throws on another JSON type.
bool names_member_principal(const nlohmann::json& request) {
  if (!request.is_object()) return false;
  auto payload = request.find("payload");
  if (payload == request.end() || !payload->is_object()) return false;
  auto principal = payload->find("principal");
  return principal != payload->end() && principal->is_string() &&
         principal::is_valid_member_or_hub_id(principal->get_ref<const std::string&>());
}

}  // namespace

std::optional<nlohmann::json> brand_mode_refusal(std::string_view cmd,
                                                 const nlohmann::json& request, bool brand) {
  if (!brand) return std::nullopt;
  bool refused = false;
  for (auto name : kBrandGuarded) refused = refused || name == cmd;
  // A listed command is refused whatever principal it carries; a search is the one case where the
  // request body decides. Any other command falls through and may run.
  if (!refused && cmd == "search") refused = !names_member_principal(request);
  if (!refused) return std::nullopt;
  // The refusal is shaped like a successful but empty answer, and the reason stands at both
  // levels, so it can be read from the reply or from its data.
  return nlohmann::json{
      {"ok", true},
      {"reason", kBrandReason},
      {"data",
       {{"additional_context", ""},
        {"reason", kBrandReason},
        {"results", nlohmann::json::array()}}},
  };
}

std::string partial_recall_banner(std::string_view reason, bool some_shown) {
  std::string out = fmt::format("### orv Memory: PARTIAL (reason: {})\n", reason);
  // A search stopped by an interrupt meant for another one on its
  // connection ran out of retries, not of time: the notice says which.
  const std::string_view cause = reason == "interrupted" ? "Full memory search was cut short by an interrupt"
                                                         : "Full memory search did not finish in time";
  // With `some_shown` the text speaks of memories above it, so the caller has to place the banner
  // after them.
  out += some_shown ? fmt::format("{}, so the memories above are a PARTIAL set: keyword matches, each verified by "
                                  "similarity. Memories that share no words with the prompt are missing.\n",
                                  cause)
                    : fmt::format("{}, so NO memories were injected. This is NOT the same as \"no relevant "
                                  "memories exist\".\n",
                                  cause);
  out +=
      "If this turn depends on saved context, re-query it: Bash `./orv-core mem search "
      "\"<topic>\" --json`, or orv-recall `search_memory` with {\"query\":\"<topic>\"}.\n\n";
  return out;
}

}  // namespace orv::daemon
