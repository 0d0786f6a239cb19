// The JSON bodies of the server routes: the registration (POST
// /api/servers) with its tagged transport object, and the switch (PATCH
// /api/servers/:name/active). Records of config/json_record.h; each also
// reads as an array of its values in declared order. Pure values;
// thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/json_record.h"
#include "db/servers.h"

namespace orv::api_http::routes::servers {

// The fields of each transport variant. Optional fields may be left out of
// the object form (null reads as absent) but every value must be there in
// the array form.
struct StdioFields {
  static constexpr std::string_view kName = "variant MCPConnectionType::STDIO";
  std::string command;
  std::vector<std::string> args;
  void fields(auto& f) {
    f.required("command", command);
    f.required("args", args);
  }
};

struct HttpFields {
  static constexpr std::string_view kName = "variant MCPConnectionType::HTTP";
  std::string url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> transport;
  void fields(auto& f) {
    f.required("url", url);
    f.item_required("headers", headers);
    f.item_required("transport", transport);
  }
};

struct GatewayFields {
  static constexpr std::string_view kName = "variant MCPConnectionType::DockerGateway";
  std::vector<std::string> servers;
  std::string transport;
  std::optional<std::uint16_t> port;
  void fields(auto& f) {
    f.required("servers", servers);
    f.required("transport", transport);
    f.item_required("port", port);
  }
};

// The transport object: exactly one key, the tag "STDIO", "HTTP" or
// "DOCKER_GATEWAY" (case-sensitive), holding that variant's fields. Another
// tag is the unknown-variant failure; a bare tag string a type failure; an
// object with no key or a second key the shape failure "expected value".
struct TransportObject {
  db::MCPConnectionType value;
  static config::json_record::Read<TransportObject> read_text(config::json_record::Cursor& cursor);
};

struct RegisterRequest {
  static constexpr std::string_view kName = "RegisterRequest";
  std::string name;
  TransportObject connection_type;
  std::optional<std::string> description;
  std::optional<std::string> install_method;
  std::optional<std::vector<std::string>> tags;

  void fields(auto& f) {
    f.required("name", name);
    f.required("connection_type", connection_type);
    f.item_required("description", description);
    f.item_required("install_method", install_method);
    f.item_required("tags", tags);
  }
};

struct ActiveRequest {
  static constexpr std::string_view kName = "ActiveRequest";
  bool active = false;
  void fields(auto& f) { f.required("active", active); }
};

}  // namespace orv::api_http::routes::servers
