// The JSON-RPC 2.0 envelopes every MCP transport sends: requests,
// notifications, results and errors. The objects are nlohmann::json, whose
// keys sort, so a dump is the same bytes whichever side builds it.
#pragma once

#include <optional>
#include <string_view>

#include "util/json_instances.h"

namespace orv::util::jsonrpc {

// {"id":id,"jsonrpc":"2.0","method":method[,"params":params]}.
nlohmann::json request(const nlohmann::json& id, std::string_view method,
                       std::optional<nlohmann::json> params = std::nullopt);

// {"jsonrpc":"2.0","method":method[,"params":params]}: no id.
nlohmann::json notification(std::string_view method, std::optional<nlohmann::json> params = std::nullopt);

// {"id":id,"jsonrpc":"2.0","result":result}.
nlohmann::json result(const nlohmann::json& id, nlohmann::json result);

// {"error":{"code":code,"message":message},"id":id,"jsonrpc":"2.0"}.
nlohmann::json error(const nlohmann::json& id, int code, std::string_view message);

}  // namespace orv::util::jsonrpc
