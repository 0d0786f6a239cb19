// The intent analysis answer.
#include "brain_loader/intent_analysis.h"

#include <cmath>
#include <utility>

#include "brain_loader/loader.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::brain_loader {
namespace {

// Stored texts are not checked for UTF-8, so a bad byte must not throw.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AnalysisAnswer refused(std::string reason) { return {400, "text/plain", std::move(reason)}; }

}  // namespace

nlohmann::json matches_to_json(const std::vector<IntentMatch>& matches) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : matches) {
    const double confidence = static_cast<double>(m.confidence);
    out.push_back({
        {"server", m.server_name},
        {"tool", m.tool_name},
        {"keyword", m.keyword},
        {"parameters", m.tool_parameters ? nlohmann::json(*m.tool_parameters) : nlohmann::json(nullptr)},
        {"confidence", std::isfinite(confidence) ? nlohmann::json(confidence) : nlohmann::json(nullptr)},
    });
  }
  return out;
}

AnalysisAnswer analyze_intents(std::shared_ptr<db::Database> db, std::string_view body,
                               std::shared_ptr<connection_pool::ConnectionPool> pool) {
  // The body is judged before any loader is built.
  auto parsed = util::parse_json(body);
  if (!parsed) return refused("invalid JSON body: " + parsed.error().message());
  if (!parsed->is_object()) return refused("invalid request body: expected a JSON object");
  const auto query = parsed->find("query");
  if (query == parsed->end()) return refused("invalid request body: missing field `query`");
  if (!query->is_string()) return refused("invalid request body: `query` must be a string");
  const std::string text = query->get<std::string>();

  auto loader = BrainLoader::new_(std::move(db), {}, std::move(pool));
  auto resolved = loader->handle_intent_command(text, /*read_only=*/true);
  loader.reset();

  if (!resolved)
    return {500, "application/json", compact({{"ok", false}, {"error", resolved.error().chain()}})};
  return {200, "application/json",
          compact({{"ok", true}, {"data", {{"query", text}, {"matches", matches_to_json(*resolved)}}}})};
}

}  // namespace orv::brain_loader
