// The handlers of the local HTTP API, one namespace per route family; the
// route table (router.h) binds each to its method and path. Every handler
// takes the shared state and the request and gives its answer; none throws.
// (C++ keywords take a trailing underscore: `delete_`.)
#pragma once

#include "api_http/api.h"

namespace orv::api_http::routes {

namespace health {
ApiResponse health(const ApiState& state, const ApiRequest& request);  // GET /health
}
// GET /openapi.json
ApiResponse openapi_json(const ApiState& state, const ApiRequest& request);

namespace memory {
ApiResponse search(const ApiState& state, const ApiRequest& request);     // POST /api/memory/search
ApiResponse flush(const ApiState& state, const ApiRequest& request);      // POST /api/memory/flush
ApiResponse recall_v2(const ApiState& state, const ApiRequest& request);  // POST /api/v2/memory/recall
}  // namespace memory

namespace channels {
ApiResponse record_turn_handler(const ApiState& state, const ApiRequest& request);  // POST /api/v2/channels/turns
}

namespace intents {
ApiResponse analyze(const ApiState& state, const ApiRequest& request);  // POST /api/intents/analyze
}

namespace brain {
ApiResponse execute(const ApiState& state, const ApiRequest& request);  // POST /api/brain/execute
}

namespace servers {
ApiResponse list(const ApiState& state, const ApiRequest& request);             // GET /api/servers
ApiResponse register_server(const ApiState& state, const ApiRequest& request);  // POST /api/servers
ApiResponse remove(const ApiState& state, const ApiRequest& request);           // DELETE /api/servers/:name
ApiResponse set_active(const ApiState& state, const ApiRequest& request);       // PATCH /api/servers/:name/active
ApiResponse routing_stats(const ApiState& state, const ApiRequest& request);    // GET /api/routing/stats
}  // namespace servers

namespace tools {
ApiResponse list(const ApiState& state, const ApiRequest& request);    // GET /api/tools
ApiResponse schema(const ApiState& state, const ApiRequest& request);  // GET /api/tools/:tool_name/schema
ApiResponse call(const ApiState& state, const ApiRequest& request);    // POST /api/tools/call
}  // namespace tools

namespace oauth {
ApiResponse status(const ApiState& state, const ApiRequest& request);          // GET /api/oauth/status
ApiResponse credentials(const ApiState& state, const ApiRequest& request);     // POST /api/oauth/credentials
ApiResponse start(const ApiState& state, const ApiRequest& request);           // POST /api/oauth/start
ApiResponse callback(const ApiState& state, const ApiRequest& request);        // GET /api/oauth/callback (no bearer)
ApiResponse revoke(const ApiState& state, const ApiRequest& request);          // POST /api/oauth/revoke
ApiResponse switch_account(const ApiState& state, const ApiRequest& request);  // POST /api/oauth/switch-account
}  // namespace oauth

namespace automations {
ApiResponse list(const ApiState& state, const ApiRequest& request);         // GET /api/automations
ApiResponse create(const ApiState& state, const ApiRequest& request);       // POST /api/automations
ApiResponse get(const ApiState& state, const ApiRequest& request);          // GET /api/automations/:id
ApiResponse update(const ApiState& state, const ApiRequest& request);       // PATCH /api/automations/:id
ApiResponse delete_(const ApiState& state, const ApiRequest& request);      // DELETE /api/automations/:id
ApiResponse run(const ApiState& state, const ApiRequest& request);          // POST /api/automations/:id/run
ApiResponse reset_state(const ApiState& state, const ApiRequest& request);  // POST /api/automations/:id/reset-state
}  // namespace automations

namespace schedule {
ApiResponse list(const ApiState& state, const ApiRequest& request);     // GET /api/schedule
ApiResponse add(const ApiState& state, const ApiRequest& request);      // POST /api/schedule
ApiResponse delete_(const ApiState& state, const ApiRequest& request);  // DELETE /api/schedule/:id
}  // namespace schedule

namespace hooks {
ApiResponse list(const ApiState& state, const ApiRequest& request);     // GET /api/hooks
ApiResponse create(const ApiState& state, const ApiRequest& request);   // POST /api/hooks
ApiResponse delete_(const ApiState& state, const ApiRequest& request);  // DELETE /api/hooks/:id
ApiResponse toggle(const ApiState& state, const ApiRequest& request);   // POST /api/hooks/:id/toggle
}  // namespace hooks

}  // namespace orv::api_http::routes
