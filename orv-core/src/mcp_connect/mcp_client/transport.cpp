// The shared records of the MCP transports: the remote error kinds and
// their renderings, and the serialized form of the catalogue records.
#include "mcp_client/transport.h"

#include <fmt/format.h>

#include "records/mcp_catalogue.h"
#include "util/json_instances.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

// Text in the debug rendering: quoted, with quotes and backslashes escaped.
std::string text_literal(std::string_view s) {
  // Only quotes, backslashes and line feeds are escaped; other control characters pass through as
  // they are. The text a"b comes out as "a\"b", with its outer quotes included.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // A line feed is written as the two characters \n and the raw one is skipped, so it never
    // breaks the rendering over two lines.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A present but empty string gives Some(""), which stays distinct from None.
std::string optional_text(const std::optional<std::string>& v) {
  return v ? "Some(" + text_literal(*v) + ")" : "None";
}

// An absent list gives None and a present empty one Some([]). The separator goes before each item
// except the first, so two items give Some(["a", "b"]).
std::string optional_list(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "None";
  std::string out = "Some([";
  for (std::size_t i = 0; i < v->size(); ++i) out += (i ? ", " : "") + text_literal((*v)[i]);
  return out + "])";
}

// Inherits from the lambdas it is built with and brings their call operators into one overload
// set, so std::visit picks the lambda by the type of the alternative held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Both branches are made json so that an absent text becomes an explicit null: the key stays in
// the object.
json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The optional text member `key` of `value`: empty when absent or null.
Result<std::optional<std::string>> read_optional(const json& value, const char* key) {
  // On a value that is not an object, find gives end(), so the member counts as absent instead of
  // failing.
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("invalid type for field `{}`: expected a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> read_required(const json& value, const char* key) {
  // Checked first so that a non-object gets its own message rather than a missing field. The
  // record readers call this before their optional reads, which then work on an object.
  if (!value.is_object()) return fail("expected an object");
  auto it = value.find(key);
  if (it == value.end()) return fail(fmt::format("missing field `{}`", key));
  // An explicit null ends here too: a required member has to be a string, though an empty one
  // passes.
  if (!it->is_string()) return fail(fmt::format("invalid type for field `{}`: expected a string", key));
  return it->get<std::string>();
}

// Takes a value of whatever type unchecked. Null counts as absent, which matches the null that
// to_json writes for an unset member.
std::optional<json> read_value(const json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::nullopt;
  return *it;
}

}  // namespace

MCPTransport::~MCPTransport() = default;

Result<nlohmann::json> MCPTransport::call_tool_limited(std::string_view name, const nlohmann::json& arguments,
                                                       std::optional<std::chrono::milliseconds> limit) {
  (void)limit;
  // The base version drops the limit and makes a plain call. A transport that can bound a call
  // overrides this, as StdioMCPConnection does.
  return call_tool(name, arguments);
}

std::string_view RemoteServerError::kind_name() const {
  // Indexed by the variant's index, so the names must stay in the order of its alternatives.
  static constexpr std::string_view names[] = {"ConnectionFailed", "AuthenticationFailed", "AuthenticationRequired",
                                               "InvalidResponse",  "ServerError",          "Timeout",
                                               "NetworkError",     "SessionExpired"};
  return names[value.index()];
}

std::string RemoteServerError::display() const {
  // There is no catch-all here, so an alternative added to the variant does not compile until it
  // has a rendering.
  return std::visit(
      Overload{
          [](const ConnectionFailed& e) { return "Connection failed: " + e.message; },
          [](const AuthenticationFailed& e) { return "Authentication failed: " + e.message; },
          [](const AuthenticationRequired& e) {
            return fmt::format("Authentication required for server '{}'", e.server_name);
          },
          [](const InvalidResponse& e) { return "Invalid response: " + e.message; },
          [](const ServerError& e) { return fmt::format("Server error {}: {}", e.status, e.message); },
          [](const Timeout& e) { return "Timeout: " + e.message; },
          [](const NetworkError& e) { return "Network error: " + e.message; },
          [](const SessionExpired& e) { return fmt::format("Session expired for server '{}'", e.server_name); },
      },
      value);
}

std::string RemoteServerError::debug() const {
  std::string name(kind_name());
  // The exact lambdas win over the generic one at the end, which serves the kinds that carry just
  // a message. A ServerError with status 503 and message busy renders as ServerError(503, "busy").
  return std::visit(
      Overload{
          [&](const AuthenticationRequired& e) {
            return fmt::format("{} {{ server_name: {}, oauth_info: {}, www_authenticate: {} }}", name,
                               text_literal(e.server_name),
                               e.oauth_info ? "Some(" + debug_string(*e.oauth_info) + ")" : "None",
                               optional_text(e.www_authenticate));
          },
          [&](const ServerError& e) { return fmt::format("{}({}, {})", name, e.status, text_literal(e.message)); },
          [&](const SessionExpired& e) {
            return fmt::format("{} {{ server_name: {} }}", name, text_literal(e.server_name));
          },
          [&](const auto& e) { return fmt::format("{}({})", name, text_literal(e.message)); },
      },
      value);
}

Error RemoteServerError::to_error() const {
  // The kind travels as an offset from the base code, which remote_error_kind turns back into an
  // index. Reordering the alternatives therefore changes the codes. The other members survive only
  // as far as the display text holds them.
  return Error(display(), kRemoteErrorCodeBase + static_cast<int>(value.index()));
}

std::optional<std::size_t> remote_error_kind(const Error& error) {
  int k = error.code() - kRemoteErrorCodeBase;
  // The base code itself is kind 0; a code below it, or past the last alternative, belongs to some
  // other error and gives no kind.
  if (k < 0 || k >= static_cast<int>(std::variant_size_v<RemoteServerError::Variant>)) return std::nullopt;
  return static_cast<std::size_t>(k);
}

std::string debug_string(const OAuthDiscoveryInfo& info) {
  return fmt::format(
      "OAuthDiscoveryInfo {{ authorization_endpoint: {}, token_endpoint: {}, issuer: {}, scopes_supported: {}, "
      "response_types_supported: {}, grant_types_supported: {} }}",
      optional_text(info.authorization_endpoint), optional_text(info.token_endpoint), optional_text(info.issuer),
      optional_list(info.scopes_supported), optional_list(info.response_types_supported),
      optional_list(info.grant_types_supported));
}

json to_json(const Tool& tool) {
  // The stored form uses input_schema, not the inputSchema of a server's answer, so it is read
  // back with tool_from_json and not tool_from_wire.
  return json{{"name", tool.name},
              {"description", optional_json(tool.description)},
              {"input_schema", tool.input_schema ? *tool.input_schema : json(nullptr)}};
}

json to_json(const Prompt& prompt) {
  return json{{"name", prompt.name},
              {"description", optional_json(prompt.description)},
              {"arguments", prompt.arguments ? *prompt.arguments : json(nullptr)}};
}

json to_json(const Resource& resource) {
  return json{{"uri", resource.uri},
              {"name", optional_json(resource.name)},
              {"description", optional_json(resource.description)},
              {"mime_type", optional_json(resource.mime_type)}};
}

// Strict where tool_from_wire is lenient: a missing name or a mistyped text member is an error,
// and the first one found is returned. Unknown members are ignored.
Result<Tool> tool_from_json(const json& value) {
  auto name = read_required(value, "name");
  if (!name) return fail(name.error());
  auto description = read_optional(value, "description");
  if (!description) return fail(description.error());
  return Tool{*std::move(name), *std::move(description), read_value(value, "input_schema")};
}

Result<Prompt> prompt_from_json(const json& value) {
  auto name = read_required(value, "name");
  if (!name) return fail(name.error());
  auto description = read_optional(value, "description");
  if (!description) return fail(description.error());
  return Prompt{*std::move(name), *std::move(description), read_value(value, "arguments")};
}

Result<Resource> resource_from_json(const json& value) {
  auto uri = read_required(value, "uri");
  if (!uri) return fail(uri.error());
  Resource r;
  r.uri = *std::move(uri);
  // Each key is paired with the field it fills. std::pair deduces const char* for the literals, so
  // keys of different lengths still give pairs of one type, as the braced list needs.
  for (auto [key, field] : {std::pair{"name", &r.name}, std::pair{"description", &r.description},
                            std::pair{"mime_type", &r.mime_type}}) {
    auto v = read_optional(value, key);
    // A mistyped member drops the whole record, including the fields already filled.
    if (!v) return fail(v.error());
    *field = *std::move(v);
  }
  return r;
}

}  // namespace orv::mcp_client
