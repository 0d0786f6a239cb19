// A stand-in OAuth authorization server on 127.0.0.1 (its own ephemeral
// port): RFC 8414 metadata, an authorize endpoint that redirects at once, an
// RFC 7591 registration endpoint and a token endpoint for the
// authorization-code and refresh-token grants. Every endpoint issues
// working answers by default; a test can queue its own answers (a status
// and body, or silence: no answer until the stand-in is stopped), change the
// issued tokens and lifetimes, and require HTTP Basic authentication on the
// refresh grant. Every request is recorded (method, path, target, headers,
// body). Tests only; settings and the record are guarded by one mutex, the
// handlers run on the server's threads.
//
// Paths, with `p` the issuer path ("" or "/tenant", no trailing slash):
//   metadata   /.well-known/oauth-authorization-server      (when p is "")
//              /.well-known/oauth-authorization-server<p>   (RFC 8414 form)
//              <p>/.well-known/oauth-authorization-server   (appended form)
//   authorize  <p>/authorize    GET, 302 to redirect_uri?code=…&state=…
//   register   <p>/register     POST JSON
//   token      <p>/token        POST form
#pragma once

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/base64.h"
#include "util/json_instances.h"
#include "util/sha256.h"

namespace orv::testing {

// One request as the stand-in saw it.
struct OAuthStandinRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string target;  // as sent, query still encoded
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;

  // The value of the first header named `name` (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return value;
    }
    return std::nullopt;
  }

  // The body as an application/x-www-form-urlencoded form (later keys win),
  // and its keys in the order sent.
  std::map<std::string, std::string> form() const {
    std::map<std::string, std::string> out;
    for (auto& [key, value] : form_pairs(body)) out[key] = value;
    return out;
  }
  std::vector<std::string> form_keys() const {
    std::vector<std::string> keys;
    for (auto& [key, value] : form_pairs(body)) keys.push_back(key);
    return keys;
  }
  // The query of the target, decoded.
  std::map<std::string, std::string> query() const {
    std::map<std::string, std::string> out;
    const auto q = target.find('?');
    if (q == std::string::npos) return out;
    for (auto& [key, value] : form_pairs(target.substr(q + 1))) out[key] = value;
    return out;
  }
  // The body as JSON; null when it is none.
  nlohmann::json json() const {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
  }
  // The user and password of an "Authorization: Basic" header, each
  // form-urlencoding decoded (RFC 6749 2.3.1); nullopt for no or a bad header.
  std::optional<std::pair<std::string, std::string>> basic_credentials() const {
    const auto value = header("Authorization");
    if (!value || value->rfind("Basic ", 0) != 0) return std::nullopt;
    const auto decoded = util::base64_decode(value->substr(6));
    if (!decoded) return std::nullopt;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::pair{form_decode(decoded->substr(0, colon)), form_decode(decoded->substr(colon + 1))};
  }

  static std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '+') {
        out += ' ';
      } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += c;
      }
    }
    return out;
  }
  static std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= text.size()) {
      auto end = text.find('&', start);
      if (end == std::string_view::npos) end = text.size();
      const auto part = text.substr(start, end - start);
      if (!part.empty()) {
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
          out.emplace_back(form_decode(part), "");
        } else {
          out.emplace_back(form_decode(part.substr(0, eq)), form_decode(part.substr(eq + 1)));
        }
      }
      start = end + 1;
    }
    return out;
  }
};

class OAuthProviderStandin {
 public:
  // A programmed answer. `silent`: the request is held without an answer
  // until the stand-in is stopped (a provider that never answers).
  struct Answer {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    bool silent = false;
    std::chrono::milliseconds delay{0};  // held this long before answering
    std::vector<std::pair<std::string, std::string>> headers{};
    // The body is announced longer than it is and the connection is cut
    // after it: the client sees the status but cannot read the body.
    bool cut_short = false;
  };
  static Answer json_answer(int status, const nlohmann::json& body) {
    return Answer{.status = status, .body = body.dump()};
  }
  // An RFC 6749 5.2 error body ("invalid_grant", ...).
  static Answer oauth_error(int status, const std::string& error, const std::string& description = "",
                            const std::string& uri = "") {
    nlohmann::json body = {{"error", error}};
    if (!description.empty()) body["error_description"] = description;
    if (!uri.empty()) body["error_uri"] = uri;
    return json_answer(status, body);
  }
  static Answer text_answer(int status, std::string body) {
    return Answer{.status = status, .body = std::move(body), .content_type = "text/plain"};
  }
  static Answer silence() { return Answer{.silent = true}; }
  // `status` whose body (`partial`) is cut off before its announced end.
  static Answer cut_body(int status, std::string partial = "{\"client") {
    return Answer{.status = status, .body = std::move(partial), .cut_short = true};
  }

  enum class Grant { AuthorizationCode, RefreshToken };

  // `issuer_path`: "" or a path such as "/tenant" (a trailing "/" is dropped).
  explicit OAuthProviderStandin(std::string issuer_path = "") : issuer_path_(std::move(issuer_path)) {
    while (!issuer_path_.empty() && issuer_path_.back() == '/') issuer_path_.pop_back();
    if (!issuer_path_.empty() && issuer_path_.front() != '/') issuer_path_.insert(0, "/");
    // Route handlers rather than a pre-routing one: only they see the body.
    const auto any = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.Get(".*", any);
    server_.Post(".*", any);
    server_.Put(".*", any);
    server_.Delete(".*", any);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OAuthProviderStandin() { stop(); }
  OAuthProviderStandin(const OAuthProviderStandin&) = delete;
  OAuthProviderStandin& operator=(const OAuthProviderStandin&) = delete;

  // Releases held (silent) requests and stops serving; the port is free
  // again when it returns. Called by the destructor.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    released_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // --- where things are ---------------------------------------------------
  int port() const { return port_; }
  // "http://127.0.0.1:<port>", no trailing slash.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // base() + issuer path.
  std::string issuer() const { return base() + issuer_path_; }
  const std::string& issuer_path() const { return issuer_path_; }
  std::string authorization_endpoint() const { return issuer() + "/authorize"; }
  std::string token_endpoint() const { return issuer() + "/token"; }
  std::string registration_endpoint() const { return issuer() + "/register"; }
  // The RFC 8414 metadata URL (path form for an issuer with a path).
  std::string metadata_url() const { return base() + "/.well-known/oauth-authorization-server" + issuer_path_; }
  // The metadata URL with the well-known suffix appended to the issuer.
  std::string appended_metadata_url() const { return issuer() + "/.well-known/oauth-authorization-server"; }

  // --- metadata -----------------------------------------------------------
  // The metadata document served by default.
  nlohmann::json default_metadata() const {
    nlohmann::json doc = {
        {"issuer", issuer()},
        {"authorization_endpoint", authorization_endpoint()},
        {"token_endpoint", token_endpoint()},
        {"registration_endpoint", registration_endpoint()},
        {"response_types_supported", {"code"}},
        {"grant_types_supported", {"authorization_code", "refresh_token"}},
        {"code_challenge_methods_supported", {"S256"}},
        {"token_endpoint_auth_methods_supported", {"client_secret_basic", "client_secret_post", "none"}},
    };
    std::lock_guard lock(mutex_);
    if (!scopes_supported_.empty()) doc["scopes_supported"] = scopes_supported_;
    return doc;
  }
  // Serves `doc` (or `answer`) on every metadata path instead of the default.
  void set_metadata(const nlohmann::json& doc) { set_metadata_answer(json_answer(200, doc)); }
  void set_metadata_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    metadata_answer_ = std::move(answer);
  }
  // Listed as "scopes_supported" in the default metadata, when not empty.
  void set_scopes_supported(std::vector<std::string> scopes) {
    std::lock_guard lock(mutex_);
    scopes_supported_ = std::move(scopes);
  }
  // Which metadata paths answer (all on by default; the root form only for
  // an issuer without a path). An unserved path answers 404.
  void serve_metadata_forms(bool path_form, bool appended_form) {
    std::lock_guard lock(mutex_);
    path_form_ = path_form;
    appended_form_ = appended_form;
  }

  // Any other path (a protected resource document, say): GETs and POSTs of
  // `path` get `answer`.
  void serve(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    extra_[path] = std::move(answer);
  }

  // --- registration -------------------------------------------------------
  // The client the default registration answer issues (201, with
  // client_id_issued_at and client_secret_expires_at 0, the request's
  // members echoed). No secret: the answer has none.
  void set_registered_client(std::string client_id, std::optional<std::string> client_secret) {
    std::lock_guard lock(mutex_);
    client_id_ = std::move(client_id);
    client_secret_ = std::move(client_secret);
  }
  // The next registration requests get these answers, one each, in order;
  // then the default again.
  void queue_registration_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    registration_answers_.push_back(std::move(answer));
  }
  // Every registration request gets `answer` (until cleared with nullopt).
  void set_registration_answer(std::optional<Answer> answer) {
    std::lock_guard lock(mutex_);
    registration_fixed_ = std::move(answer);
  }

  // --- token endpoint -----------------------------------------------------
  // The next token requests of `grant` get these answers, in order; then
  // the default issuing again.
  void queue_token_answer(Grant grant, Answer answer) {
    std::lock_guard lock(mutex_);
    token_answers_[grant].push_back(std::move(answer));
  }
  // Every token request of `grant` gets `answer` (until cleared with nullopt).
  void set_token_answer(Grant grant, std::optional<Answer> answer) {
    std::lock_guard lock(mutex_);
    token_fixed_[grant] = std::move(answer);
  }
  // The "expires_in" of issued tokens (3600 by default); nullopt leaves it out.
  void set_token_lifetime(std::optional<std::int64_t> seconds) {
    std::lock_guard lock(mutex_);
    lifetime_ = seconds;
  }
  // The "scope" of issued tokens (left out by default).
  void set_issued_scope(std::optional<std::string> scope) {
    std::lock_guard lock(mutex_);
    issued_scope_ = std::move(scope);
  }
  // Whether the refresh grant issues a new refresh token (rotation, on by
  // default: the sent refresh token is then revoked) or answers without one.
  void set_refresh_rotation(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_ = rotate;
  }
  // Whether the code grant issues a refresh token (on by default).
  void set_code_grant_refresh_token(bool issue) {
    std::lock_guard lock(mutex_);
    code_refresh_ = issue;
  }
  // The refresh grant answers 401 invalid_client unless it carries
  // "Authorization: Basic" with exactly this id and secret (decoded as
  // RFC 6749 2.3.1 says). nullopt turns the check off (the default).
  void require_basic_on_refresh(std::optional<std::pair<std::string, std::string>> credentials) {
    std::lock_guard lock(mutex_);
    basic_required_ = std::move(credentials);
  }
  // A refresh token the refresh grant rejects with invalid_grant.
  void revoke_refresh_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    revoked_.insert(token);
  }
  // The last tokens issued by default answers ("" before any).
  std::string last_access_token() const {
    std::lock_guard lock(mutex_);
    return last_access_;
  }
  std::string last_refresh_token() const {
    std::lock_guard lock(mutex_);
    return last_refresh_;
  }
  // The next default-issued tokens are "<prefix>access-<n>" and
  // "<prefix>refresh-<n>", n counting from 1 over both grants.
  void set_token_prefix(std::string prefix) {
    std::lock_guard lock(mutex_);
    prefix_ = std::move(prefix);
  }

  // --- authorize ----------------------------------------------------------
  // Codes are "code-<n>"; a code from /authorize is single use and checked
  // at the code grant against its PKCE challenge (S256) and redirect_uri;
  // a code the stand-in never issued is accepted as is, so exchange tests
  // need no authorize step. With `strict`, unknown codes get invalid_grant.
  void set_strict_codes(bool strict) {
    std::lock_guard lock(mutex_);
    strict_codes_ = strict;
  }
  // The next /authorize requests get these answers, in order (say a 400);
  // then the default redirect again.
  void queue_authorize_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    authorize_answers_.push_back(std::move(answer));
  }
  // The last code issued by /authorize ("" before any).
  std::string last_code() const {
    std::lock_guard lock(mutex_);
    return last_code_;
  }

  // --- the record ---------------------------------------------------------
  std::vector<OAuthStandinRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The requests whose path is `path` (the endpoint URLs' paths).
  std::vector<OAuthStandinRequest> requests_to(const std::string& path) const {
    std::vector<OAuthStandinRequest> out;
    std::lock_guard lock(mutex_);
    for (const auto& r : requests_) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::vector<OAuthStandinRequest> token_requests() const { return requests_to(issuer_path_ + "/token"); }
  std::vector<OAuthStandinRequest> registration_requests() const { return requests_to(issuer_path_ + "/register"); }
  std::vector<OAuthStandinRequest> authorize_requests() const { return requests_to(issuer_path_ + "/authorize"); }
  // Waits until at least `count` requests have arrived; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    OAuthStandinRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.target = req.target;
    seen.body = req.body;
    for (const auto& [key, value] : req.headers) seen.headers.emplace_back(key, value);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
    }
    arrived_.notify_all();

    Answer answer = route(seen);
    if (answer.silent) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return stopped_; });
      res.status = 503;
      return;
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key, value);
    if (answer.cut_short) {
      const std::string body = answer.body;
      res.set_content_provider(body.size() + 64, answer.content_type.c_str(),
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < body.size()) {
                                   sink.write(body.data() + offset, body.size() - offset);
                                   return true;
                                 }
                                 return false;  // ends the connection short of the announced length
                               });
      return;
    }
    res.set_content(answer.body, answer.content_type.c_str());
  }

  Answer route(const OAuthStandinRequest& req) {
    const std::string well_known = "/.well-known/oauth-authorization-server";
    std::unique_lock lock(mutex_);
    if (const auto it = extra_.find(req.path); it != extra_.end()) return it->second;
    const bool metadata = (issuer_path_.empty() && req.path == well_known) ||
                          (!issuer_path_.empty() && path_form_ && req.path == well_known + issuer_path_) ||
                          (!issuer_path_.empty() && appended_form_ && req.path == issuer_path_ + well_known);
    if (metadata && req.method == "GET") {
      if (metadata_answer_) return *metadata_answer_;
      lock.unlock();
      return json_answer(200, default_metadata());
    }
    if (req.path == issuer_path_ + "/authorize" && req.method == "GET") return authorize(req);
    if (req.path == issuer_path_ + "/register" && req.method == "POST") return registration(req);
    if (req.path == issuer_path_ + "/token" && req.method == "POST") return token(req);
    return text_answer(404, "not found");
  }

  // Under the lock.
  Answer authorize(const OAuthStandinRequest& req) {
    if (!authorize_answers_.empty()) {
      Answer a = std::move(authorize_answers_.front());
      authorize_answers_.pop_front();
      return a;
    }
    const auto query = req.query();
    const auto redirect = query.find("redirect_uri");
    if (redirect == query.end() || redirect->second.empty()) return text_answer(400, "missing redirect_uri");
    const std::string code = "code-" + std::to_string(++code_counter_);
    last_code_ = code;
    IssuedCode issued;
    if (auto it = query.find("code_challenge"); it != query.end()) issued.challenge = it->second;
    issued.redirect_uri = redirect->second;
    codes_[code] = issued;
    std::string location = redirect->second;
    location += location.find('?') == std::string::npos ? '?' : '&';
    location += "code=" + encode(code);
    if (auto it = query.find("state"); it != query.end()) location += "&state=" + encode(it->second);
    Answer a = text_answer(302, "");
    a.headers.emplace_back("Location", location);
    return a;
  }

  // Under the lock.
  Answer registration(const OAuthStandinRequest& req) {
    if (!registration_answers_.empty()) {
      Answer a = std::move(registration_answers_.front());
      registration_answers_.pop_front();
      return a;
    }
    if (registration_fixed_) return *registration_fixed_;
    auto request = req.json();
    if (!request.is_object()) return oauth_error(400, "invalid_client_metadata", "body is not a JSON object");
    nlohmann::json body = request;
    body["client_id"] = client_id_;
    if (client_secret_) body["client_secret"] = *client_secret_;
    else body.erase("client_secret");
    body["client_id_issued_at"] = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
    body["client_secret_expires_at"] = 0;
    return json_answer(201, body);
  }

  // Under the lock.
  Answer token(const OAuthStandinRequest& req) {
    const auto form = req.form();
    const auto grant_it = form.find("grant_type");
    const std::string grant_type = grant_it == form.end() ? "" : grant_it->second;
    Grant grant;
    if (grant_type == "authorization_code") {
      grant = Grant::AuthorizationCode;
    } else if (grant_type == "refresh_token") {
      grant = Grant::RefreshToken;
    } else {
      return oauth_error(400, "unsupported_grant_type");
    }
    if (auto& queue = token_answers_[grant]; !queue.empty()) {
      Answer a = std::move(queue.front());
      queue.pop_front();
      return a;
    }
    if (const auto& fixed = token_fixed_[grant]) return *fixed;

    auto field = [&](const char* key) {
      const auto it = form.find(key);
      return it == form.end() ? std::string() : it->second;
    };
    bool issue_refresh = true;
    if (grant == Grant::AuthorizationCode) {
      const std::string code = field("code");
      if (code.empty()) return oauth_error(400, "invalid_request", "missing code");
      if (const auto it = codes_.find(code); it != codes_.end()) {
        const IssuedCode issued = it->second;
        codes_.erase(it);
        if (!issued.challenge.empty() && s256(field("code_verifier")) != issued.challenge) {
          return oauth_error(400, "invalid_grant", "PKCE verification failed");
        }
        if (field("redirect_uri") != issued.redirect_uri) {
          return oauth_error(400, "invalid_grant", "redirect_uri mismatch");
        }
      } else if (strict_codes_) {
        return oauth_error(400, "invalid_grant", "unknown code");
      }
      issue_refresh = code_refresh_;
    } else {
      if (basic_required_) {
        const auto creds = req.basic_credentials();
        if (!creds || *creds != *basic_required_) return oauth_error(401, "invalid_client", "client authentication failed");
      }
      const std::string sent = field("refresh_token");
      if (sent.empty()) return oauth_error(400, "invalid_request", "missing refresh_token");
      if (revoked_.contains(sent)) return oauth_error(400, "invalid_grant", "refresh token revoked");
      issue_refresh = rotate_;
      if (rotate_) revoked_.insert(sent);
    }
    const int n = ++token_counter_;
    nlohmann::json body = {{"access_token", prefix_ + "access-" + std::to_string(n)}, {"token_type", "Bearer"}};
    last_access_ = body["access_token"].get<std::string>();
    if (lifetime_) body["expires_in"] = *lifetime_;
    if (issue_refresh) {
      last_refresh_ = prefix_ + "refresh-" + std::to_string(n);
      body["refresh_token"] = last_refresh_;
    }
    if (issued_scope_) body["scope"] = *issued_scope_;
    Answer a = json_answer(200, body);
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
  }

  static std::string encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }
  // base64url without padding of SHA-256(verifier).
  static std::string s256(const std::string& verifier) {
    const std::string hex = util::sha256_hex(verifier);
    std::string raw;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::string b64 = util::base64_encode(raw);
    for (auto& c : b64) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
  }

  struct IssuedCode {
    std::string challenge;
    std::string redirect_uri;
  };

  std::string issuer_path_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable released_;
  bool stopped_ = false;

  std::vector<OAuthStandinRequest> requests_;
  std::map<std::string, Answer> extra_;
  std::optional<Answer> metadata_answer_;
  std::vector<std::string> scopes_supported_;
  bool path_form_ = true;
  bool appended_form_ = true;

  std::string client_id_ = "standin-client";
  std::optional<std::string> client_secret_ = "standin-secret";
  std::deque<Answer> registration_answers_;
  std::optional<Answer> registration_fixed_;

  std::map<Grant, std::deque<Answer>> token_answers_;
  std::map<Grant, std::optional<Answer>> token_fixed_;
  std::optional<std::int64_t> lifetime_ = 3600;
  std::optional<std::string> issued_scope_;
  bool rotate_ = true;
  bool code_refresh_ = true;
  std::optional<std::pair<std::string, std::string>> basic_required_;
  std::set<std::string> revoked_;
  std::string prefix_;
  std::string last_access_;
  std::string last_refresh_;
  int token_counter_ = 0;

  std::deque<Answer> authorize_answers_;
  std::map<std::string, IssuedCode> codes_;
  std::string last_code_;
  int code_counter_ = 0;
  bool strict_codes_ = false;
};

}  // namespace orv::testing

// The same stand-in under the name orv::test, for tests that use that one.
namespace orv::test {
using testing::OAuthProviderStandin;
using testing::OAuthStandinRequest;
}  // namespace orv::test
