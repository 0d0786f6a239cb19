// The answer helpers and the readers of bodies, path parameters and query
// strings that every route of the HTTP API shares.
#include "api_http/api.h"

#include <charconv>

#include "daemon/daemon_state.h"
#include "util/form_text.h"
#include "util/text.h"

namespace orv::api_http {

namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// Compact, and never throwing on text that is not UTF-8 (it is replaced).
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Changes A to Z alone, whatever the locale; bytes of multi-byte characters pass through as they
// are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

// Compares the start of the message, so the wording of the record reader decides between 400 and
// 422 in read_json_body: rewording one of these three texts there would turn its answer into a
// 422.
bool is_shape_failure(std::string_view reader_message) {
  for (const std::string_view shape : {"trailing characters", "trailing comma", "expected value"})
    if (reader_message.starts_with(shape)) return true;
  return false;
}

// The daemon's pool may have no connection to give; the writer then stands in, just as when there
// is no daemon. The result is null if memory_db is null too.
std::shared_ptr<db::Database> ApiState::memory_reader() const {
  if (daemon) {
    if (auto pooled = daemon->reader()) return pooled;
  }
  return memory_db;
}

ApiResponse json_answer(int status, const nlohmann::json& body) {
  ApiResponse out;
  out.status = status;
  out.body = dump(body);
  return out;
}

ApiResponse ok_answer(nlohmann::json fields) {
  // Anything but an object is dropped for an empty one, since setting a key on a JSON array or
  // string would throw.
  nlohmann::json body = fields.is_object() ? std::move(fields) : nlohmann::json::object();
  // Set after the caller's fields, so an "ok" among them is overwritten.
  body["ok"] = true;
  return json_answer(200, body);
}

ApiResponse error_answer(int status, std::string_view message) {
  return json_answer(status, nlohmann::json{{"error", std::string(message)}, {"ok", false}});
}

ApiResponse text_answer(int status, std::string body) {
  ApiResponse out;
  out.status = status;
  out.body = std::move(body);
  out.content_type = std::string(kTextType);
  return out;
}

ApiResponse body_not_json(std::string_view parser_message) {
  return text_answer(400, "Failed to parse the request body as JSON: " + std::string(parser_message));
}

ApiResponse body_does_not_fit(std::string_view reader_message) {
  return text_answer(422, "Failed to deserialize the JSON body into the target type: " +
                              std::string(reader_message));
}

ApiResponse not_json_content_type() {
  return text_answer(415, "Expected request with `Content-Type: application/json`");
}

ApiResponse invalid_url(std::string_view converter_message) {
  return text_answer(400, "Invalid URL: " + std::string(converter_message));
}

ApiResponse bad_query(std::string_view reader_message) {
  return text_answer(400, "Failed to deserialize query string: " + std::string(reader_message));
}

bool has_json_content_type(const ApiRequest& request) {
  if (!request.http || !request.http->has_header("Content-Type")) return false;
  // Kept in a named string because the views taken below point into it.
  const std::string value = lower(request.header("Content-Type"));
  // The media type is what comes before any parameter.
  std::string_view media = util::trim(std::string_view(value).substr(0, value.find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos || media.substr(0, slash) != "application") return false;
  const std::string_view subtype = media.substr(slash + 1);
  // The size test asks for something before the suffix: "problem+json" passes, a bare "+json" does
  // not. "jsonx" fails both halves.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// Reads one value and then asks for the end of the text, because a complete value may be followed
// by more: {"query":"a"} x passes the first step and fails the second. Nothing returned means the
// syntax is good; whether the value fits a record is decided later.
std::optional<std::string> json_syntax_error(std::string_view text) {
  config::json_record::Cursor cursor(text);
  if (auto value = cursor.value(); !value) return value.error().message;
  if (auto end = cursor.end(); !end) return end.error().message;
  return std::nullopt;
}

std::string path_text(const ApiRequest& request, std::string_view name) {
  auto it = request.params.find(std::string(name));
  return it == request.params.end() ? std::string() : it->second;
}

std::expected<std::int64_t, ApiResponse> path_integer(const ApiRequest& request, std::string_view name) {
  auto it = request.params.find(std::string(name));
  if (it == request.params.end())
    return std::unexpected(invalid_url("missing path parameter `" + std::string(name) + "`"));
  std::string_view text = it->second;
  // A leading '+' is taken, as strtoll takes it.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  std::int64_t value = 0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  // from_chars takes a minus sign itself, so without this "+-1" would lose its plus and be read as
  // -1.
  const bool signed_twice = text.starts_with('+') && digits.starts_with('-');
  auto [end, ec] = std::from_chars(first, last, value);
  // Each test catches a different input: "" and "+" leave no digits, 9223372036854775808 sets ec
  // as out of range, and "1.5" stops at the point, so end falls short of last.
  if (digits.empty() || signed_twice || ec != std::errc() || end != last)
    return std::unexpected(invalid_url("Cannot parse `" + std::string(text) + "` to a `i64`"));
  return value;
}

std::expected<std::map<std::string, std::string>, ApiResponse> query_pairs(const ApiRequest& request) {
  std::map<std::string, std::string> out;
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // npos has to be handled apart: npos + 1 wraps to 0, and the loop would read the same piece
    // forever.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    std::string name = *util::form_decode(piece.substr(0, eq));
    // The first '=' splits the piece, so "a=b=c" gives a the value "b=c"; a piece without '=' is a
    // name with an empty value.
    std::string value = eq == std::string_view::npos ? std::string() : *util::form_decode(piece.substr(eq + 1));
    // Names are compared after decoding, so "a=1&%61=2" counts as a given twice.
    if (out.contains(name)) return std::unexpected(bad_query("duplicate field `" + name + "`"));
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace orv::api_http
