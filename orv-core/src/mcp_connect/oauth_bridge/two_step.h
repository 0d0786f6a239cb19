// The headless authorisation in two steps: the begin (discovery, the
// server row left inactive, the client, the configuration, a pending row
// keyed by the state, the URL) and the completion (the pending row taken
// once, the code exchanged, the tokens stored, the server activated). The
// pending row in orv-core.db is the only link, so the two steps may run in
// different processes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/oauth_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::oauth_bridge {

inline constexpr std::int64_t kPendingLifetimeSeconds = 600;

struct BeginOutput {
  std::string authorize_url;
  std::string state;
  std::string server_name;
  bool used_dcr = false;
};
// {"authorize_url":…,"state":…,"server_name":…,"used_dcr":…}, compact.
std::string to_json_line(const BeginOutput& output);

struct CompleteOutput {
  bool success = true;
  std::string server_name;
};
// {"success":true,"server_name":…}, compact.
std::string to_json_line(const CompleteOutput& output);

Result<BeginOutput> begin_authorization(const std::shared_ptr<db::Database>& database,
                                        std::string_view server_name, std::string_view mcp_url,
                                        std::string_view redirect_uri,
                                        const std::optional<std::string>& client_id,
                                        const std::optional<std::string>& client_secret);

Result<CompleteOutput> authorize_server(const std::shared_ptr<db::Database>& database,
                                        std::string_view code, std::string_view state);

Status save_pending(db::Database& database, std::string_view state, std::string_view server_name,
                    std::int64_t server_id, std::string_view code_verifier, std::string_view redirect_uri);
// The row of `state`, deleted as it is read; "OAuth state expired (older
// than 10 minutes). Please try again." past 600 s.
Result<db::OAuthPending> take_pending(db::Database& database, std::string_view state);

// The scopes without those beginning "mcp:", joined with one space; none
// when nothing is left.
std::optional<std::string> filter_scopes(const std::optional<std::vector<std::string>>& scopes);
// The server as a remote HTTP server at `server_url` without headers.
Result<std::int64_t> register_remote_server(db::Database& database, std::string_view server_name,
                                            std::string_view server_url);
// The text before the first '#'.
std::string strip_fragment(std::string_view url);

}  // namespace orv::oauth_bridge
