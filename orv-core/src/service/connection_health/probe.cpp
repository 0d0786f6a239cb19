// The idle-connection probe over the OAuth request policy.
#include "connection_health/probe.h"

#include <fmt/format.h>

#include <cstdio>

#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "oauth_handler/request.h"
#include "time_util/time_util.h"

namespace orv::connection_health {
namespace {

// Sends one JSON-RPC request to each stored server that qualifies for a probe and turns the HTTP
// status into a short outcome word. A pass takes the candidates from the database, picks a token
// for each, posts the fixed body, then stores and prints the outcome before moving on to the next
// server. The functions share no state beyond the database handle.
constexpr int kIdleDays = 30;
constexpr std::string_view kProbeBody = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

}  // namespace

std::optional<db::ServerCredential> probe_credential(const std::vector<db::ServerCredential>& credentials) {
  for (const db::ServerCredential& c : credentials)
    if (c.credential_type == "api_key" || c.credential_type == "oauth_access_token" ||
        c.credential_type == "bearer_token")
      return c;
  return std::nullopt;
}

std::string probe_server(std::string_view url, const std::optional<std::string>& token) {
  oauth_handler::OAuthRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers = {{"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}};
  // An empty token counts as no token, so no bare "Bearer " header goes out. The flag is set
  // together with the header because it tells the request policy that a secret is on board.
  if (token && !token->empty()) {
    request.headers.emplace_back("authorization", "Bearer " + *token);
    request.carries_credentials = true;
  }
  request.body = std::string(kProbeBody);
  request.limit = oauth_handler::request_limits().discovery;
  auto response = oauth_handler::oauth_request(request);
  if (!response) return "unreachable";
  // A status that arrived decides, even when the body then failed (a
  // stream that stays open until the time limit).
  const long status = response->status();
  if (status == 401 || status == 403) return "401";
  if (status >= 200 && status <= 299) return "ok";
  return "unreachable";
}

std::int64_t probe_idle_connections(db::Database& database) {
  std::int64_t probed = 0;
  for (const db::ProbeCandidate& candidate : database.list_probe_candidates()) {
    if (!candidate.url.starts_with("http")) continue;
    std::optional<std::string> token;
    // When the load fails, or no credential has a usable type, the token stays empty and the
    // server is still probed, without an authorization header.
    if (auto credentials = database.load_server_credentials(candidate.server_id)) {
      if (auto credential = probe_credential(*credentials)) token = credential->credential_value;
    }
    const std::string outcome = probe_server(candidate.url, token);
    (void)database.record_probe_outcome(candidate.server_id, outcome, time_util::now_utc_string());
    fmt::print(stderr, "[connections] probed {} (idle > {}d): {}\n", candidate.server_name, kIdleDays, outcome);
    ++probed;
  }
  return probed;
}

}  // namespace orv::connection_health
