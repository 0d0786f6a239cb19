// Row shapes of the tool searches.
#include "cli/servers/rows.h"

#include <cmath>

#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json intent_rows(const std::vector<IntentHit>& hits) {
  auto rows = nlohmann::json::array();
  for (const auto& h : hits) {
    rows.push_back({{"server", h.server},
                    {"tool", h.tool},
                    {"score", std::isfinite(h.score) ? nlohmann::json(h.score) : nlohmann::json(nullptr)}});
  }
  return rows;
}

nlohmann::json catalog_rows(const std::vector<CatalogTool>& tools) {
  auto rows = nlohmann::json::array();
  for (const auto& t : tools) {
    rows.push_back({{"server", t.server},
                    {"tool", t.tool},
                    {"description", text_or_null(t.description)},
                    {"schema", text_or_null(t.input_schema)}});
  }
  return rows;
}

}  // namespace orv::cli::servers
