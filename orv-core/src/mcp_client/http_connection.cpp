// The Streamable HTTP exchange of HttpMCPConnection, its tools calls and its
// life (connect, the session's DELETE).
#include "mcp_client/http_connection.h"

#include <nlohmann/json.hpp>

#include "mcp_client/http_sse.h"
#include "records/mcp_catalogue.h"

namespace orv::mcp_client {

std::string_view to_string(HttpTransportMode mode) { return mode == HttpTransportMode::Sse ? "Sse" : "Http"; }

// A hint decides alone: any value other than exactly "sse" gives Http, even for a URL ending in
// "/sse". Without a hint only the very end of the URL counts, so "/sse" gives Sse while "/sse/"
// gives Http.
HttpTransportMode transport_mode_for(const std::optional<std::string>& hint, std::string_view url) {
  if (hint) return *hint == "sse" ? HttpTransportMode::Sse : HttpTransportMode::Http;
  return url.ends_with("/sse") ? HttpTransportMode::Sse : HttpTransportMode::Http;
}

struct HttpMCPConnection::Client {};

// The options are taken by value, so their strings and containers can be moved into the members
// instead of copied.
HttpMCPConnection::HttpMCPConnection(std::string base_url, HttpTransportMode mode, HttpConnectionOptions options)
    : base_url_(std::move(base_url)),
      transport_mode_(mode),
      server_id_(options.server_id),
      server_name_(std::move(options.server_name)),
      headers_(std::move(options.headers)),
      database_(std::move(options.database)),
      timeout_(options.timeout),
      max_retries_(options.max_retries),
      client_(std::make_unique<Client>()) {}

// Defined after Client, because the unique_ptr that holds it needs the complete type to delete it.
HttpMCPConnection::~HttpMCPConnection() = default;

std::string HttpMCPConnection::debug_string() const { return "HttpMCPConnection"; }
Status HttpMCPConnection::connect() { return {}; }
Result<std::vector<Tool>> HttpMCPConnection::list_tools() { return fail("not built"); }
Result<nlohmann::json> HttpMCPConnection::call_tool(std::string_view, const nlohmann::json&) { return fail("not built"); }
bool HttpMCPConnection::is_connected() const { return connected_; }
Result<nlohmann::json> HttpMCPConnection::send_request(std::string_view, const std::optional<nlohmann::json>&) {
  return fail("not built");
}
Result<nlohmann::json> HttpMCPConnection::send_http_request(std::string_view, const std::optional<nlohmann::json>&) {
  return fail("not built");
}
Error HttpMCPConnection::remote_failure(RemoteServerError error) {
  // Converted before the move below, which leaves `error` without its contents. The caller gets
  // the plain Error, while last_error_ keeps the typed one.
  Error e = error.to_error();
  last_error_ = std::move(error);
  return e;
}
void HttpMCPConnection::note_failure(const RemoteServerError&) {}
void HttpMCPConnection::answer_server_request(const nlohmann::json&) {}
void HttpMCPConnection::end_session() {}

}  // namespace orv::mcp_client
