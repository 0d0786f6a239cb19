// POST /api/brain/execute: one sentence through a brain loader built for
// this request alone, its answer text wrapped as JSON.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "api_http/brain_requests.h"
#include "api_http/routes.h"
#include "api_http/routes_pooled.h"
#include "brain_loader/loader.h"

namespace orv::api_http::routes::brain {
namespace {

// Null and the empty text both mean no restriction.
std::optional<std::string> present(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

ApiResponse execute_on(const ApiState& state, const ApiRequest& request, PoolPtr pool) {
  auto body = read_json_body<ExecuteRequest>(request);
  if (!body) return std::move(body).error();

  brain_loader::BrainLoader::QueryOptions options;
  options.clean = body->clean;
  options.skip_memory_prefetch = false;
  options.memory_active_scope = present(std::move(body->memory_active_scope));
  options.memory_active_project = present(std::move(body->memory_active_project));

  try {
    auto loader = brain_loader::BrainLoader::new_(state.core_db, state.root, std::move(pool));
    auto answer = loader->process_query(body->query, options);
    loader.reset();
    if (!answer) return error_answer(500, answer.error().message());
    return ok_answer({{"data", {{"query", body->query}, {"response", std::move(answer->first)}}}});
  } catch (const std::exception& e) {
    return error_answer(500, e.what());
  }
}

ApiResponse execute(const ApiState& state, const ApiRequest& request) { return execute_on(state, request, nullptr); }

}  // namespace orv::api_http::routes::brain
