// POST /api/intents/analyze: the body read as the analysis request, then
// the intent analysis of the brain loader (intent_analysis.h) answers.
#include <string>
#include <utility>

#include "api_http/intents_requests.h"
#include "api_http/routes.h"
#include "api_http/routes_pooled.h"
#include "brain_loader/intent_analysis.h"

namespace orv::api_http::routes::intents {

ApiResponse analyze_on(const ApiState& state, const ApiRequest& request, PoolPtr pool) {
  auto body = read_json_body<AnalyzeRequest>(request);
  if (!body) return std::move(body).error();
  // The analysis reads an object; the array form reaches it as one too.
  const std::string normalised = nlohmann::json{{"query", body->query}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto answer = brain_loader::analyze_intents(state.core_db, normalised, std::move(pool));
  ApiResponse out;
  out.status = answer.status;
  out.body = std::move(answer.body);
  out.content_type = std::move(answer.content_type);
  return out;
}

ApiResponse analyze(const ApiState& state, const ApiRequest& request) { return analyze_on(state, request, nullptr); }

}  // namespace orv::api_http::routes::intents
