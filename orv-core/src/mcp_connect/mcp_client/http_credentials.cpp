// A remote server's stored credentials as request headers, and the
// connection built with them. The diagnostics name headers and the lengths
// of their values, never any part of a value.
#include <filesystem>

#include <fmt/format.h>

#include "db/credentials.h"
#include "db/database.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/http_connection.h"
#include "oauth_handler/handler.h"
#include "util/dotenv.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::mcp_client {

namespace {

// Callers build the line before this check runs, so the formatting happens even when debugging is
// off. Text passed in must therefore already be free of credential values.
void debug(const std::string& line) {
  if (debug_on()) debug_line(line);
}

// Replaces in place, left to right. The search resumes after the inserted text, at plus to.size(),
// so a value that itself contains the placeholder is not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Keeps an absent value apart from an empty one: absent prints None, while a present one is quoted
// inside Some().
std::string debug_form(const std::optional<std::string>& value) {
  return value ? "Some(" + util::quoted(*value) + ")" : std::string("None");
}

std::string default_header_name(const std::string& type) {
  return type == "api_key" ? std::string("X-API-Key") : std::string("Authorization");
}

// Types whose stored value gets the "Bearer " prefix when the row has no format of its own.
bool bearer_type(const std::string& type) {
  return type == "oauth_token" || type == "bearer_token" || type == "oauth_access_token";
}

// The rows in the order given; `server_name` is only named in the warning
// about a token near its expiry.
std::map<std::string, std::string> headers_from_rows(const std::vector<db::ServerCredential>& rows,
                                                     std::string_view server_name) {
  std::map<std::string, std::string> headers;
  for (const auto& row : rows) {
    const std::string& type = row.credential_type;
    if (type == "oauth_refresh_token") {
      debug("⏭️  [new_with_credentials] Skipping oauth_refresh_token (not used for headers)");
      continue;
    }
    debug(fmt::format("🔍 [new_with_credentials] Processing credential: type={}, header_name={}, source={}, "
                      "has_value={}",
                      type, debug_form(row.header_name), row.source, row.credential_value.has_value()));
    // This only warns. An expired token is still turned into a header below, and a row without an
    // expiry is not checked.
    if (type == "oauth_access_token" && row.expires_at &&
        oauth_handler::OAuthHandler::is_token_expired(row.expires_at)) {
      debug(fmt::format("⚠️  OAuth token may be expired. Consider refreshing with 'orv-core credentials {} auth'",
                        server_name.empty() ? std::string_view("server") : server_name));
    }
    const std::string name = row.header_name ? *row.header_name : default_header_name(type);
    // The first row that yields Authorization keeps it, whereas for other names the last row wins
    // through insert_or_assign. The comparison is exact, so "authorization" is a separate key. A
    // row skipped for a blank value does not claim the name, so a later row can still fill it.
    if (name == "Authorization" && headers.contains(name)) {
      debug(fmt::format("⚠️  [new_with_credentials] Authorization header already exists, skipping {}", type));
      continue;
    }
    std::string value;
    if (row.source == "env") {
      if (!row.env_var_name) continue;
      // An environment value is sent as it is: no format, no "Bearer ".
      value = env::get(*row.env_var_name).value_or(std::string());
    } else {
      // Trimming is only for the test; a value such as " k " is later sent with its spaces. The
      // message goes straight to standard error, not through debug(), so it appears with DEBUG
      // off.
      if (!row.credential_value || util::trim(*row.credential_value).empty()) {
        stderr_line(fmt::format(
            "🔑 [mcp-client] server_id {}: its stored {} cannot be read (encrypted with a key this install no "
            "longer has, or empty) — sending NO auth header rather than an empty one. Reconnect the integration.",
            row.server_id, type));
        continue;
      }
      const std::string& stored = *row.credential_value;
      // A format takes precedence over the type, so a bearer row with a format gets no added
      // prefix. With stored value v, "{token}|{key}" becomes "v|v".
      if (row.header_format) {
        value = *row.header_format;
        replace_all(value, "{token}", stored);
        replace_all(value, "{key}", stored);
      } else if (bearer_type(type)) {
        value = "Bearer " + stored;
      } else {
        value = stored;
      }
    }
    // Catches what the stored-value test above cannot: an environment variable that is unset or
    // empty, and a format that produces no text.
    if (value.empty()) {
      debug(fmt::format("⚠️  [new_with_credentials] Skipping empty header value for: {}", name));
      continue;
    }
    debug(fmt::format("✅ [new_with_credentials] Adding header: {} ({} bytes)", name, value.size()));
    headers.insert_or_assign(name, std::move(value));
  }
  return headers;
}

// The project's .env beside the core file, as start-up loads it: variables
// already set keep their values, and a missing or unreadable file changes
// nothing.
void load_project_env(db::Database* database) {
  if (!database) return;
  const auto folder = database->parent_dir();
  if (!folder || folder->empty()) return;
  const std::filesystem::path file = *folder / ".env";
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so a missing
  // .env simply ends the function.
  if (!std::filesystem::is_regular_file(file, ec)) return;
  dotenv::load_file(file);
}

}  // namespace

// Passes no server name, so an expiry warning falls back to the word "server".
std::map<std::string, std::string> credential_headers(const std::vector<db::ServerCredential>& rows) {
  return headers_from_rows(rows, {});
}

// Gathers headers from the stored rows, lays the configured ones over them and hands everything on
// in one record. Missing or unreadable credentials do not stop the connection from being built.
Result<std::unique_ptr<HttpMCPConnection>> HttpMCPConnection::new_with_credentials(
    std::string url, std::optional<std::int64_t> server_id, std::string server_name,
    std::shared_ptr<db::Database> database, std::optional<std::map<std::string, std::string>> headers,
    std::optional<std::string> hint) {
  // Must run before the rows are read, because rows with source "env" look up their variables in
  // the process environment while headers are being built.
  load_project_env(database.get());

  std::map<std::string, std::string> merged;
  if (server_id && database) {
    debug(fmt::format("🔍 [new_with_credentials] Loading credentials for server_id: {}", *server_id));
    // A failed load is noted only in debug output; the build goes on with the configured headers
    // alone.
    if (auto rows = database->load_server_credentials(*server_id)) {
      debug(fmt::format("🔍 [new_with_credentials] Found {} credentials in database", rows->size()));
      merged = headers_from_rows(*rows, server_name);
      debug(fmt::format("🔍 [new_with_credentials] Total headers loaded: {}", merged.size()));
    } else {
      debug("⚠️  [new_with_credentials] Failed to get credentials from database");
    }
  } else {
    debug("⚠️  [new_with_credentials] No server_id or database provided");
  }
  // Configured headers win over credential headers of the same name.
  if (headers) {
    for (auto& [name, value] : *headers) merged.insert_or_assign(name, value);
  }
  if (debug_on()) {
    debug_line(fmt::format("🔑 [new_with_credentials] Final headers count: {}", merged.size()));
    for (const auto& [name, value] : merged) debug_line(fmt::format("   🔑 Header: {} ({} bytes)", name, value.size()));
  }
  if (!merged.empty()) {
    debug(fmt::format("✅ [new_with_credentials] Passing {} headers to new_with_transport", merged.size()));
  } else {
    debug("⚠️  [new_with_credentials] No headers to pass to new_with_transport");
  }
  debug("🔍 [new_with_credentials] DEBUG: Headers processed, about to call function");
  debug(fmt::format("🚀 [new_with_credentials] About to call new_with_transport_and_name with hint: {}",
                    debug_form(hint)));

  HttpConnectionRecord record;
  record.server_id = server_id;
  record.url = std::move(url);
  record.hint = std::move(hint);
  record.server_name = std::move(server_name);
  record.timeout = std::chrono::seconds(30);
  // The field stays unset when there is nothing to send, so the receiver sees no map rather than
  // an empty one. The move empties merged, so the size and name lines above have to come first.
  if (!merged.empty()) record.headers = std::move(merged);
  // Ownership is handed over last, after the .env lookup and the credential load have used the
  // pointer.
  record.database = std::move(database);
  record.max_retries = 3;
  return new_with_transport_and_name(std::move(record));
}

}  // namespace orv::mcp_client
