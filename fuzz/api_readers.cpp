// Fuzz target: the local HTTP API's readers of what a client sends. The
// first byte picks a reader (the table at the end), the second the
// request's Content-Type, the rest is the body (or the path parameter, or
// the query string):
//   the JSON body of every route, read as its record by read_json_body;
//   the recall body with its scope filter, through the recall's reader;
//   a path parameter as a 64-bit integer (path_integer);
//   a query string as name/value pairs (query_pairs).
// Beyond the sanitizers' checks it holds the promises of the readers: a body
// is refused only with 415 (no JSON media type), 400 (not JSON, with the
// parser's message) or 422 (JSON that does not fit, with the reader's
// message), each under its fixed plain-text prefix, a shape failure never
// 422 but 400; white space around a body
// changes nothing; a record read from a body is written back (in object and
// in array form) and read again to the same record; a scope filter read
// back alone keeps its form; an integer parameter reads as what its digits
// say; a query is refused only for a repeated name; every reader answers
// the same twice.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api_http/api.h"
#include "api_http/automations_requests.h"
#include "api_http/brain_requests.h"
#include "api_http/channels_requests.h"
#include "api_http/hooks_requests.h"
#include "api_http/intents_requests.h"
#include "api_http/memory_requests.h"
#include "api_http/oauth_requests.h"
#include "api_http/schedule_requests.h"
#include "api_http/servers_requests.h"
#include "api_http/tools_requests.h"
#include "net/http_server.h"
#include "reply_check.h"

namespace {

namespace api = orv::api_http;
namespace jr = orv::config::json_record;
using orv::fuzz::broken;

constexpr std::string_view kNotJson = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDoesNotFit = "Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kNoJsonType = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kInvalidUrl = "Invalid URL: ";
constexpr std::string_view kBadQuery = "Failed to deserialize query string: ";

// The Content-Type a request carries, by the input's second byte: most
// inputs go as JSON so that the readers behind the type check run.
std::optional<std::string> content_type_of(std::uint8_t pick, bool& json) {
  json = true;
  switch (pick % 8) {
    case 5:
      return "application/problem+json; charset=utf-8";
    case 6:
      json = false;
      return std::nullopt;
    case 7:
      json = false;
      return "text/plain";
    default:
      return "application/json";
  }
}

orv::net::Request request_with(std::string_view body, const std::optional<std::string>& content_type) {
  orv::net::Request http;
  http.method = "POST";
  http.target = "/api/fuzz";
  http.path = "/api/fuzz";
  http.version = "HTTP/1.1";
  http.body = std::string(body);
  if (content_type) http.headers.emplace("Content-Type", *content_type);
  return http;
}

std::string outcome_text(const api::ApiResponse& r) { return std::to_string(r.status) + " " + r.body; }

template <class T>
std::expected<T, api::ApiResponse> read_body(std::string_view body, const std::optional<std::string>& type) {
  const orv::net::Request http = request_with(body, type);
  api::ApiRequest request;
  request.http = &http;
  return api::read_json_body<T>(request);
}

// The record written back as a JSON array of its values, in declared order.
template <class T>
std::string array_form(const T& record) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& value : jr::to_json(record)) array.push_back(value);
  return array.dump();
}

// Whether the record can be written back (a member that only reads itself,
// such as a server's tagged transport object, has no writing).
template <class T>
constexpr bool kWritable = true;
template <>
constexpr bool kWritable<api::routes::servers::RegisterRequest> = false;
template <>
constexpr bool kWritable<orv::continuity::RecallV2Request> = false;

template <class T>
void check_record(std::string_view body, std::uint8_t type_pick) {
  bool json = true;
  const auto type = content_type_of(type_pick, json);
  auto first = read_body<T>(body, type);
  auto again = read_body<T>(body, type);
  if (first.has_value() != again.has_value()) broken("a body read two ways", body);

  if (!json) {
    if (first || first.error().status != 415 || first.error().body != kNoJsonType)
      broken("a body without a JSON type not answered 415", body);
    return;
  }
  const std::optional<std::string> syntax = api::json_syntax_error(body);
  if (!first) {
    const api::ApiResponse& r = first.error();
    if (outcome_text(r) != outcome_text(again.error())) broken("a refusal that changes", body);
    if (r.content_type == "application/json") broken("a reader's refusal sent as JSON", r.body);
    if (syntax) {
      if (r.status != 400 || r.body != std::string(kNotJson) + *syntax) broken("a syntax error's answer", r.body);
    } else if (r.status == 400) {
      // A failure about the text's shape is answered as malformed JSON.
      if (!r.body.starts_with(kNotJson) || !api::is_shape_failure(std::string_view(r.body).substr(kNotJson.size())))
        broken("a 400 for JSON that is neither a syntax nor a shape failure", outcome_text(r));
    } else {
      if (r.status != 422 || !r.body.starts_with(kDoesNotFit) || r.body.size() == kDoesNotFit.size() ||
          api::is_shape_failure(std::string_view(r.body).substr(kDoesNotFit.size())))
        broken("JSON that does not fit not answered 422 with the reader's message", outcome_text(r));
    }
  } else if (syntax) {
    broken("a body with a syntax error read", body);
  }

  // White space around the document changes nothing.
  if (body.size() < 8192) {
    const std::string padded = " \n\t" + std::string(body) + "\r\n ";
    auto loose = read_body<T>(padded, type);
    if (loose.has_value() != first.has_value() ||
        (!loose && loose.error().status != first.error().status))
      broken("white space around a body changes its reading", body);
  }
  if (!first) return;
  if constexpr (kWritable<T>) {
    // The record written back reads again as itself, in both forms.
    const std::string written = jr::to_json(*first).dump();
    if (jr::to_json(*again).dump() != written) broken("a body read to two records", body);
    auto back = read_body<T>(written, "application/json");
    if (!back) broken("a written record is refused", written + " -> " + outcome_text(back.error()));
    if (jr::to_json(*back).dump() != written) broken("a written record reads back changed", written);
    const std::string as_array = array_form(*first);
    auto from_array = read_body<T>(as_array, "application/json");
    if (!from_array)
      broken("a record's array form is refused", as_array + " -> " + outcome_text(from_array.error()));
    if (jr::to_json(*from_array).dump() != written) broken("a record's array form reads back changed", as_array);
  }
}

// The recall body written back by hand (its scope filter has no writing):
// the nine values, in object or in array form.
nlohmann::ordered_json recall_values(const orv::continuity::RecallV2Request& r) {
  namespace ct = orv::continuity;
  nlohmann::ordered_json filter;  // null: none
  if (r.scope_filter) {
    if (const auto* named = std::get_if<ct::ScopeFilter::Named>(&r.scope_filter->value)) {
      filter = named->value;
    } else if (const auto* surfaces = std::get_if<ct::ScopeFilter::Surfaces>(&r.scope_filter->value)) {
      filter = {{"surfaces", surfaces->surfaces}};
    } else {
      filter = {{"conversation_id", std::get<ct::ScopeFilter::Conversation>(r.scope_filter->value).conversation_id}};
    }
  }
  auto out = nlohmann::ordered_json::object();
  out["principal_id"] = r.principal_id ? nlohmann::ordered_json(*r.principal_id) : nullptr;
  out["tenant_id"] = r.tenant_id;
  out["query"] = r.query;
  out["scope_filter"] = filter;
  out["k"] = r.k;
  out["max_age_secs"] = r.max_age_secs ? nlohmann::ordered_json(*r.max_age_secs) : nullptr;
  out["include_unverified"] = r.include_unverified;
  out["provenance"] = r.provenance;
  out["project"] = r.project ? nlohmann::ordered_json(*r.project) : nullptr;
  return out;
}

// The recall body, whose scope filter is tried as a text, a surfaces object
// and a conversation object, in that order: the readers' promises as for
// every body, the route's reader and continuity's agreeing, and a request
// written back reading again as itself.
void check_recall(std::string_view body, std::uint8_t type_pick) {
  namespace ct = orv::continuity;
  check_record<ct::RecallV2Request>(body, type_pick);
  auto routed = read_body<ct::RecallV2Request>(body, "application/json");
  auto own = ct::read_recall_v2_request(body);
  if (routed.has_value() != own.has_value() || (routed && !(*routed == *own)))
    broken("the recall's two readers disagree", body);
  if (!routed) return;
  const nlohmann::ordered_json values = recall_values(*routed);
  auto as_array = nlohmann::ordered_json::array();
  for (const auto& value : values) as_array.push_back(value);
  for (const std::string& written : {values.dump(), as_array.dump()}) {
    auto back = read_body<ct::RecallV2Request>(written, "application/json");
    if (!back) broken("a written recall request is refused", written + " -> " + outcome_text(back.error()));
    if (!(*back == *routed)) broken("a written recall request reads back changed", written);
  }
}

void check_path_integer(std::string_view text) {
  orv::net::Request http = request_with("", std::nullopt);
  api::ApiRequest request;
  request.http = &http;
  request.params["id"] = std::string(text);
  auto first = api::path_integer(request, "id");
  auto again = api::path_integer(request, "id");
  if (first.has_value() != again.has_value() || (first && *first != *again)) broken("an id read two ways", text);
  std::int64_t plain = 0;
  std::string_view digits = text;
  if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), plain);
  const bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  if (first) {
    if (!whole || *first != plain) broken("an id read as another number", text);
  } else {
    if (first.error().status != 400 || !first.error().body.starts_with(kInvalidUrl))
      broken("a bad id's answer", outcome_text(first.error()));
    if (whole && !text.starts_with('+')) broken("a decimal id refused", text);
  }
}

void check_query(std::string_view text) {
  orv::net::Request http = request_with("", std::nullopt);
  api::ApiRequest request;
  request.http = &http;
  request.query = std::string(text);
  auto first = api::query_pairs(request);
  auto again = api::query_pairs(request);
  if (first.has_value() != again.has_value() || (first && *first != *again)) broken("a query read two ways", text);
  if (!first) {
    const api::ApiResponse& r = first.error();
    if (r.status != 400 || !r.body.starts_with(std::string(kBadQuery) + "duplicate field `"))
      broken("a bad query's answer", outcome_text(r));
    if (text.find_first_of("&;") == std::string_view::npos) broken("a query of one pair refused", text);
  }
}

using Check = void (*)(std::string_view body, std::uint8_t type_pick);

// The order is the seeds' (their first byte); new readers go at the end.
constexpr Check kChecks[] = {
    check_record<api::routes::memory::SearchRequest>,     // 0  POST /api/memory/search
    check_record<api::routes::memory::FlushRequest>,      // 1  POST /api/memory/flush
    check_recall,                                         // 2  POST /api/v2/memory/recall
    check_record<api::routes::channels::RecordTurnRequest>,  // 3  POST /api/v2/channels/turns
    check_record<api::routes::intents::AnalyzeRequest>,   // 4  POST /api/intents/analyze
    check_record<api::routes::brain::ExecuteRequest>,     // 5  POST /api/brain/execute
    check_record<api::routes::servers::RegisterRequest>,  // 6  POST /api/servers
    check_record<api::routes::servers::ActiveRequest>,    // 7  PATCH /api/servers/:name/active
    check_record<api::routes::tools::CallRequest>,        // 8  POST /api/tools/call
    check_record<api::CredentialsRequest>,                // 9  POST /api/oauth/credentials
    check_record<api::StartRequest>,                      // 10 POST /api/oauth/start
    check_record<api::ServerNameRequest>,                 // 11 POST /api/oauth/revoke, switch-account
    check_record<api::CreateRequest>,                     // 12 POST /api/automations
    check_record<api::UpdateRequest>,                     // 13 PATCH /api/automations/:id
    check_record<api::routes::schedule::AddRequest>,      // 14 POST /api/schedule
    check_record<api::routes::hooks::CreateRequest>,      // 15 POST /api/hooks
    check_record<api::routes::hooks::ToggleRequest>,      // 16 POST /api/hooks/:id/toggle
    [](std::string_view text, std::uint8_t) { check_path_integer(text); },  // 17 :id
    [](std::string_view text, std::uint8_t) { check_query(text); },         // 18 ?event=...
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  kChecks[data[0] % std::size(kChecks)](input, data[1]);
  return 0;
}
