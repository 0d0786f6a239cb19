// The one interface every connection to an outside MCP server implements
// (a child process over standard input and output, a remote HTTP server, the
// shared Docker MCP gateway), and the records it hands back.
//
// Every operation blocks its caller until its exchange with the server is
// done or has failed. A transport is owned by the client handles that share
// it (mcp_client/universal_client.h); each concrete transport says which of
// its operations may run from several threads at once. Releasing the last
// handle ends the connection (the child is ended, the gateway reference
// dropped).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::records {
struct Tool;
struct Prompt;
struct Resource;
}  // namespace orv::records

namespace orv::mcp_client {

using Tool = records::Tool;
using Prompt = records::Prompt;
using Resource = records::Resource;

class SharedGatewayProcess;  // mcp_client/docker_gateway.h

// The OAuth facts known about a remote server that demands authorisation,
// named as OAuth 2.0 authorisation-server metadata names them.
struct OAuthDiscoveryInfo {
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> issuer;
  std::optional<std::vector<std::string>> scopes_supported;
  std::optional<std::vector<std::string>> response_types_supported;
  std::optional<std::vector<std::string>> grant_types_supported;
  friend bool operator==(const OAuthDiscoveryInfo&, const OAuthDiscoveryInfo&) = default;
};

// The failures of a remote server, told apart by kind: the pool hands
// AuthenticationRequired over to OAuth and reconnects on SessionExpired.
struct RemoteServerError {
  struct ConnectionFailed { std::string message; };
  struct AuthenticationFailed { std::string message; };
  struct AuthenticationRequired {
    std::string server_name;
    std::optional<OAuthDiscoveryInfo> oauth_info;
    std::optional<std::string> www_authenticate;
  };
  struct InvalidResponse { std::string message; };
  struct ServerError { std::uint16_t status = 0; std::string message; };
  struct Timeout { std::string message; };
  struct NetworkError { std::string message; };
  struct SessionExpired { std::string server_name; };
  // In declaration order; the index is the kind.
  using Variant = std::variant<ConnectionFailed, AuthenticationFailed, AuthenticationRequired,
                               InvalidResponse, ServerError, Timeout, NetworkError, SessionExpired>;
  Variant value;

  // The variant's name ("ConnectionFailed", ...).
  std::string_view kind_name() const;
  // One line for people: "Authentication required for server 'x'", ...
  std::string display() const;
  // The debug rendering: `Timeout("slow")`, `ServerError(503, "busy")`,
  // `SessionExpired { server_name: "x" }`, ...
  std::string debug() const;
  // An orv::Error carrying display() whose code() marks it as this kind:
  // kRemoteErrorCodeBase + the variant's index.
  Error to_error() const;
};

inline constexpr int kRemoteErrorCodeBase = 0x4d430000;  // "MC"

// The variant index of an error made by RemoteServerError::to_error(), so a
// caller recognises the kind after the value has travelled as an Error.
std::optional<std::size_t> remote_error_kind(const Error& error);

// The debug rendering of an OAuthDiscoveryInfo, field style.
std::string debug_string(const OAuthDiscoveryInfo& info);

// The records in their serialized form: members named as the fields
// ("input_schema", "mime_type"), empty optionals written as null.
nlohmann::json to_json(const Tool& tool);
nlohmann::json to_json(const Prompt& prompt);
nlohmann::json to_json(const Resource& resource);
// The reverse: other members are ignored, an absent or null optional leaves
// the field empty, an absent required member fails ("missing field `name`").
Result<Tool> tool_from_json(const nlohmann::json& value);
Result<Prompt> prompt_from_json(const nlohmann::json& value);
Result<Resource> resource_from_json(const nlohmann::json& value);

class MCPTransport {
 public:
  virtual ~MCPTransport();

  // The debug rendering: the record's type name and its fields (never
  // pipes, clients, database handles or credentials).
  virtual std::string debug_string() const = 0;
  // Establishes the channel; called before every operation below except
  // is_connected, as_any, as_any_mut and shared_process.
  virtual Status connect() = 0;
  // The initialize exchange; the answer as the transport returns it.
  virtual Result<nlohmann::json> initialize() = 0;
  // notifications/initialized, after a successful initialize.
  virtual Status send_notification() = 0;
  virtual Result<std::vector<Tool>> list_tools() = 0;
  virtual Result<std::vector<Prompt>> list_prompts() = 0;
  virtual Result<std::vector<Resource>> list_resources() = 0;
  virtual Result<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments) = 0;
  // call_tool with a limit on this one request (unset: the transport's own
  // limit). A transport without per-request limits ignores it.
  virtual Result<nlohmann::json> call_tool_limited(std::string_view name, const nlohmann::json& arguments,
                                                   std::optional<std::chrono::milliseconds> limit);
  // From local state only; never talks to the server.
  virtual bool is_connected() const = 0;
  // The connection itself, for callers that test for a concrete transport
  // (dynamic_cast) and reach its own state. Both give the same object.
  const MCPTransport& as_any() const { return *this; }
  MCPTransport& as_any_mut() { return *this; }
  // A new counted reference to the gateway process this connection holds;
  // none for every transport but the Docker gateway's.
  virtual std::shared_ptr<SharedGatewayProcess> shared_process() const { return nullptr; }
};

}  // namespace orv::mcp_client
