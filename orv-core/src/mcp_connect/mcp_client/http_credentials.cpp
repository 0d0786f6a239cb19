// A remote server's stored credentials as request headers, and the
// connection built with them.
#include <algorithm>

#include <fmt/format.h>

#include "db/credentials.h"
#include "db/database.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/http_connection.h"
#include "util/env.h"

namespace orv::mcp_client {

namespace {

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::map<std::string, std::string> credential_headers(const std::vector<db::ServerCredential>& rows) {
  std::map<std::string, std::string> headers;
  for (const auto& row : rows) {
    const std::string& type = row.credential_type;
    if (type == "oauth_refresh_token") continue;
    const std::string name = row.header_name  ? *row.header_name
                             : type == "api_key" ? std::string("X-API-Key")
                                                 : std::string("Authorization");
    if (name == "Authorization" && headers.contains(name)) continue;  // the first one wins
    std::string value;
    if (row.source == "env") {
      if (!row.env_var_name) continue;
      auto from_env = env::get(*row.env_var_name);
      if (!from_env || from_env->empty()) continue;
      value = std::move(*from_env);
    } else {
      if (!row.credential_value || blank(*row.credential_value)) continue;
      value = *row.credential_value;
    }
    std::string header;
    if (row.header_format) {
      header = *row.header_format;
      replace_all(header, "{token}", value);
      replace_all(header, "{key}", value);
    } else if (type == "oauth_token" || type == "bearer_token" || type == "oauth_access_token") {
      header = "Bearer " + value;
    } else {
      header = value;
    }
    headers.insert_or_assign(name, std::move(header));
  }
  return headers;
}

Result<std::unique_ptr<HttpMCPConnection>> HttpMCPConnection::new_with_credentials(
    std::string url, std::optional<std::int64_t> server_id, std::string server_name,
    std::shared_ptr<db::Database> database, std::optional<std::map<std::string, std::string>> headers,
    std::optional<std::string> hint) {
  std::map<std::string, std::string> merged;
  if (server_id && database) {
    if (auto rows = database->load_server_credentials(*server_id)) {
      merged = credential_headers(*rows);
      if (debug_on()) {
        debug_line(fmt::format("🔑 [new_with_credentials] {} credential header(s) for server_id {}", merged.size(),
                               *server_id));
      }
    } else if (debug_on()) {
      debug_line(fmt::format("⚠️  [new_with_credentials] Could not read credentials for server_id {}: {}",
                             *server_id, rows.error().message()));
    }
  }
  if (headers) {
    for (auto& [name, value] : *headers) merged.insert_or_assign(name, value);
  }
  HttpConnectionRecord record;
  record.server_id = server_id;
  record.url = std::move(url);
  record.hint = std::move(hint);
  record.server_name = std::move(server_name);
  record.timeout = std::chrono::seconds(30);
  record.headers = std::move(merged);
  record.database = std::move(database);
  record.max_retries = 3;
  return new_with_transport_and_name(std::move(record));
}

}  // namespace orv::mcp_client
