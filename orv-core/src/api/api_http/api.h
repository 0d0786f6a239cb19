// What every route of the local HTTP API works with: the shared server
// state, the request as a handler sees it (path parameters already split
// out), the answer it gives, and the readers of bodies, path parameters and
// query strings with their fixed rejection answers.
//
// Answers built from JSON values are compact with their keys in ascending
// byte order (nlohmann::json's own order); records written from typed
// structures (config::json_record::to_json) keep their declared order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/json_record.h"
#include "net/http_server.h"

namespace orv::db {
class Database;
}
namespace orv::daemon {
struct DaemonState;
}

namespace orv::api_http {

// Built once at start and shared by every request.
struct ApiState {
  std::string console_token;
  // The daemon's project folder: the token, orv-core.db and gateway.db are its.
  std::filesystem::path root;
  // orv-core.db, opened by the API itself at start.
  std::shared_ptr<db::Database> core_db;
  // The daemon's own memory.db writer.
  std::shared_ptr<db::Database> memory_db;
  // The daemon's state: its read-only search pool (reader()) for the recall
  // routes, its flush. Null in tests that build a state by hand; a route
  // then falls back to memory_db.
  std::shared_ptr<daemon::DaemonState> daemon;
  // The port the API is bound to (the allowed Host header's port).
  std::uint16_t port = 0;

  // A memory.db connection for a route that only reads: the daemon's pool,
  // else the writer.
  std::shared_ptr<db::Database> memory_reader() const;
};

// One request as a route sees it.
struct ApiRequest {
  const net::Request* http = nullptr;
  // The path parameters of the route's pattern (":name"), percent-decoded.
  std::map<std::string, std::string> params;
  // The query string after '?', as sent (empty when none).
  std::string query;

  std::string_view body() const { return http ? std::string_view(http->body) : std::string_view(); }
  std::string header(std::string_view name) const { return http ? http->get_header_value(name) : std::string(); }
};

// One answer.
struct ApiResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// {…} compact, keys sorted.
ApiResponse json_answer(int status, const nlohmann::json& body);
// {"ok":true, …fields}: `fields` must be an object (or null for none).
ApiResponse ok_answer(nlohmann::json fields = nlohmann::json::object());
// {"error":message,"ok":false}.
ApiResponse error_answer(int status, std::string_view message);
// A plain-text answer (the readers' rejections).
ApiResponse text_answer(int status, std::string body);

// The fixed rejections of the readers.
ApiResponse body_not_json(std::string_view parser_message);     // 400 "Failed to parse the request body as JSON: …"
ApiResponse body_does_not_fit(std::string_view reader_message);  // 422 "Failed to deserialize the JSON body into the target type: …"
ApiResponse not_json_content_type();                            // 415 "Expected request with `Content-Type: application/json`"
ApiResponse invalid_url(std::string_view converter_message);     // 400 "Invalid URL: …"
ApiResponse bad_query(std::string_view reader_message);          // 400 "Failed to deserialize query string: …"

// Whether the request says its body is JSON (application/json or another
// JSON media type such as application/problem+json, parameters allowed).
bool has_json_content_type(const ApiRequest& request);

// The JSON body read as the record T (a `fields(auto& f)` record of
// config/json_record.h): 415 without a JSON content type, 400 for text
// that is not JSON and for a failure about the text's shape rather than its
// content (an array with more items than the record has keys, a tagged
// object with no tag or a second key), as a JSON parser would refuse it;
// 422 for JSON that does not fit T.
template <class T>
std::expected<T, ApiResponse> read_json_body(const ApiRequest& request);

// The path parameter `name` as a signed 64-bit integer; "Invalid URL: …"
// when it is not one.
std::expected<std::int64_t, ApiResponse> path_integer(const ApiRequest& request, std::string_view name);
// The path parameter as text ("" when the route has none of that name).
std::string path_text(const ApiRequest& request, std::string_view name);

// The query string as name/value pairs (form decoding: '+' is a space).
// A name given twice is refused with bad_query("duplicate field `<name>`").
std::expected<std::map<std::string, std::string>, ApiResponse> query_pairs(const ApiRequest& request);

// --- template definition ---

// The JSON reader's failure text without its place, or the parser's.
std::optional<std::string> json_syntax_error(std::string_view text);
// Whether a record reader's message is about the text's shape (see
// read_json_body).
bool is_shape_failure(std::string_view reader_message);

template <class T>
std::expected<T, ApiResponse> read_json_body(const ApiRequest& request) {
  if (!has_json_content_type(request)) return std::unexpected(not_json_content_type());
  const std::string_view text = request.body();
  if (auto syntax = json_syntax_error(text)) return std::unexpected(body_not_json(*syntax));
  auto read = config::json_record::from_text<T>(text);
  if (!read) {
    const std::string message = config::json_record::error_text(read.error());
    return std::unexpected(is_shape_failure(message) ? body_not_json(message) : body_does_not_fit(message));
  }
  return *std::move(read);
}

}  // namespace orv::api_http
