// See jsonrpc.h.
#include "util/jsonrpc.h"

#include <string>
#include <utility>

namespace orv::util::jsonrpc {

using nlohmann::json;

json request(const json& id, std::string_view method, std::optional<json> params) {
  json message = notification(method, std::move(params));
  message["id"] = id;
  return message;
}

json notification(std::string_view method, std::optional<json> params) {
  json message = json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  if (params) message["params"] = std::move(*params);
  return message;
}

json result(const json& id, json result) {
  json reply = json::object();
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

json error(const json& id, int code, std::string_view message) {
  json reply = json::object();
  reply["error"] = json{{"code", code}, {"message", std::string(message)}};
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

}  // namespace orv::util::jsonrpc
