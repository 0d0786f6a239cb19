// The routes that reach MCP servers, over a connection pool the caller
// names. The handlers of routes.h use the process-wide pool
// (ConnectionPool::global, one child per stdio server for the whole
// daemon); tests hand in a pool of their own so that servers they start end
// with the test. Thread-safe as far as the pool is.
#pragma once

#include <memory>

#include "api_http/api.h"

namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::api_http::routes {

using PoolPtr = std::shared_ptr<connection_pool::ConnectionPool>;

namespace brain {
// POST /api/brain/execute with the loader built over `pool`.
ApiResponse execute_on(const ApiState& state, const ApiRequest& request, PoolPtr pool);
}
namespace intents {
// POST /api/intents/analyze with the analysis's loader built over `pool`.
ApiResponse analyze_on(const ApiState& state, const ApiRequest& request, PoolPtr pool);
}
namespace tools {
// POST /api/tools/call through `pool`.
ApiResponse call_on(const ApiState& state, const ApiRequest& request, connection_pool::ConnectionPool& pool);
}

}  // namespace orv::api_http::routes
