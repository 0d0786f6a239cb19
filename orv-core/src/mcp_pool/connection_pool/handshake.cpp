// The pool's handshake of a new client, the retry classes and the
// keep-alive rule (see pool.h and handshake.h).
#include "connection_pool/handshake.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <variant>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/transport.h"
#include "mcp_client/universal_client.h"
#include "oauth_bridge/connect_auth.h"

namespace orv::connection_pool {

namespace {

using mcp_client::RemoteServerError;

// Only the writing is skipped when debugging is off; callers have already built the text.
void debug(const std::string& line) {
  if (mcp_client::debug_on()) mcp_client::debug_line(line);
}

// A plain substring test without word boundaries, so "my-playwright-2" contains "playwright".
bool has_word(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Variant indexes of RemoteServerError, as remote_error_kind reports them.
template <typename T>
constexpr std::size_t kind_of() {
  // The index is taken from a variant holding a default-constructed T, so comparisons by kind
  // follow the variant's declaration by themselves.
  return RemoteServerError::Variant(T{}).index();
}

// Indexed by the variant index, so the entries must stay in the order of the variant's
// alternatives.
constexpr std::array<std::string_view, 8> kKindNames = {
    "ConnectionFailed", "AuthenticationFailed", "AuthenticationRequired", "InvalidResponse",
    "ServerError",      "Timeout",              "NetworkError",           "SessionExpired"};

// The status of a ServerError that travelled as an Error: its text reads
// "Server error <status>: ...".
std::optional<unsigned> server_error_status(std::string_view text) {
  // The prefix is searched for anywhere because a chain may have context in front of it. "Server
  // error 503: busy" gives 503.
  constexpr std::string_view prefix = "Server error ";
  auto at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + prefix.size();
  unsigned status = 0;
  bool any = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    status = status * 10 + static_cast<unsigned>(text[i] - '0');
    any = true;
    ++i;
  }
  // Without a digit after the prefix there is no status, which must not be confused with status 0.
  if (!any) return std::nullopt;
  return status;
}

// The text is lowered first, so "Connection refused" matches "connection". The numbers are matched
// as substrings too, wherever they stand in the text.
bool retryable_by_text(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"timeout", "connection", "network", "dns", "500", "502", "503", "504"})
    if (has_word(lower, word)) return true;
  return false;
}

// Chooses only the wording of the debug lines below; the recovery itself is the same for both.
enum class MessageSet { Auth, Other };

}  // namespace

// A name containing one of the browser servers gets 60 seconds whatever the normal limit is, even
// if that is longer.
std::chrono::seconds handshake_timeout_for(std::string_view name, std::chrono::seconds normal) {
  for (std::string_view browser : {"chrome-devtools", "playwright", "puppeteer"})
    if (has_word(name, browser)) return std::chrono::seconds(60);
  return normal;
}

namespace {

// connect, with at most one recovery: a new session after SessionExpired,
// or the OAuth hand-over and one more connect.
Status connect_with_recovery(mcp_client::UniversalMCPClient& client) {
  auto connected = client.connect();
  if (connected) return connected;
  {
    // The first error is kept because it is what the caller gets when OAuth fails or does not
    // apply; the OAuth error itself only reaches the debug log.
    const Error first = connected.error();
    debug(fmt::format("🔍 [Connection Pool] connect() failed: {}", first.chain()));
    MessageSet set = MessageSet::Other;
    if (auto kind = mcp_client::remote_error_kind(first)) {
      // The bare kind name is the fallback. An HTTP transport that recorded its last error
      // supplies a more detailed text.
      std::string variant(kKindNames[*kind]);
      if (const auto* http = client.transport_as<mcp_client::HttpMCPConnection>(); http && http->last_error())
        variant = http->last_error()->debug();
      debug(fmt::format("🔍 [Connection Pool] connect() RemoteServerError variant: {}", variant));
      if (*kind == kind_of<RemoteServerError::AuthenticationRequired>()) {
        debug("🔄 [Connection Pool] Authentication required (401), triggering OAuth...");
        set = MessageSet::Auth;
      } else if (*kind == kind_of<RemoteServerError::SessionExpired>()) {
        debug("🔄 [Connection Pool] Session expired, clearing session ID and retrying");
        // The expired id is dropped so that the retry opens a new session. That retry's result is
        // final: it does not go on to OAuth.
        if (auto* http = client.transport_as<mcp_client::HttpMCPConnection>()) http->set_session_id(std::nullopt);
        return client.connect();
      }
    } else {
      debug("🔍 [Connection Pool] connect() error did not downcast to RemoteServerError");
    }

    // Reached for every failure except an expired session, even one that is no RemoteServerError;
    // the bridge decides whether OAuth applies. An error, false and true mean failed, not handled
    // and handled, and only the last leads to another connect.
    auto handled = oauth_bridge::handle_auth_error(client, first);
    if (!handled) {
      debug((set == MessageSet::Auth ? "❌ [Connection Pool] Error during OAuth: "
                                     : "❌ [Connection Pool] Error checking OAuth: ") +
            handled.error().chain());
      return fail(first);
    }
    if (!*handled) {
      debug(set == MessageSet::Auth ? "⚠️  [Connection Pool] OAuth not available or failed"
                                    : "⚠️  [Connection Pool] OAuth not needed or failed");
      return fail(first);
    }
    debug("✅ [Connection Pool] OAuth handled, retrying connection...");
    return client.connect();
  }
}

}  // namespace

// The order is fixed: connect, initialize, then the notification that completes the handshake.
// Each stage runs only if the one before it succeeded.
Status ConnectionPool::connect_and_initialize(UniversalMCPClient& client) {
  if (auto connected = connect_with_recovery(client); !connected) return connected;
  auto init = client.initialize();
  // A Streamable HTTP server's connect sends nothing, so its 401 arrives
  // with the handshake: the same OAuth hand-over, then one more handshake.
  if (!init) {
    // Narrower than the recovery in connect: here only the two authentication kinds are handed to
    // OAuth, and other handshake errors are returned directly.
    const auto kind = mcp_client::remote_error_kind(init.error());
    if (kind && (*kind == kind_of<RemoteServerError::AuthenticationRequired>() ||
                 *kind == kind_of<RemoteServerError::AuthenticationFailed>())) {
      debug("🔄 [Connection Pool] Authentication required (401), triggering OAuth...");
      auto handled = oauth_bridge::handle_auth_error(client, init.error());
      // When OAuth fails or does not apply, init still holds the original handshake error, and
      // that is what is returned below.
      if (!handled) {
        debug("❌ [Connection Pool] Error during OAuth: " + handled.error().chain());
      } else if (!*handled) {
        debug("⚠️  [Connection Pool] OAuth not available or failed");
      } else {
        debug("✅ [Connection Pool] OAuth handled, retrying connection...");
        // A plain connect without the recovery, so this stage cannot start another OAuth round.
        if (auto connected = client.connect(); !connected) return connected;
        init = client.initialize();
      }
    }
  }
  if (!init) return fail(init.error());
  // Some refusals of this notification are tolerated, judged by the error's full text; any other
  // failure fails the whole handshake.
  if (auto note = client.send_notification(); !note) {
    if (!mcp_client::initialized_notification_refusal_tolerated(note.error().chain())) return note;
  }
  return {};
}

// The text is tried first, so an error that lost its type can still be retried. The kind then adds
// what the words miss: "Server error 507: full" contains none of them but is retried because 507
// is at least 500.
bool ConnectionPool::is_retryable_error(const Error& error) {
  if (retryable_by_text(error.chain())) return true;
  auto kind = mcp_client::remote_error_kind(error);
  if (!kind) return false;
  if (*kind == kind_of<RemoteServerError::Timeout>() || *kind == kind_of<RemoteServerError::NetworkError>())
    return true;
  if (*kind == kind_of<RemoteServerError::ServerError>()) {
    // The Error carries no status field, so the number is read back from its text; if none is
    // found the error is not retried.
    auto status = server_error_status(error.chain());
    return status && *status >= 500;
  }
  return false;
}

// The same rule for an error that still has its type, so the status is read directly. The two
// overloads have to be kept in step.
bool ConnectionPool::is_retryable_error(const RemoteServerError& error) {
  if (retryable_by_text(error.display())) return true;
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RemoteServerError::Timeout> ||
                      std::is_same_v<T, RemoteServerError::NetworkError>)
          return true;
        else if constexpr (std::is_same_v<T, RemoteServerError::ServerError>)
          return v.status >= 500;
        else
          return false;
      },
      error.value);
}

// A stored lifecycle decides alone. The name rules below serve servers that are not in the
// database, or whose entry or lifecycle cannot be read.
bool ConnectionPool::should_keep_alive(const ConnectionPool& pool, std::string_view name) {
  const auto& db = pool.database();
  if (db) {
    if (auto exists = db->server_exists(name); exists && *exists) {
      if (auto lifecycle = db->server_lifecycle_type(name))
        return *lifecycle == "daemon_stdio" || *lifecycle == "persistent";
    }
  }
  // Browser servers are kept alive only when they are stored as HTTP connections. This test comes
  // before the other names, so a name matching both groups follows the browser rule.
  if (has_word(name, "playwright") || has_word(name, "puppeteer") || has_word(name, "chrome-devtools")) {
    if (!db) return false;
    auto stored = db->get_server_config(name);
    return stored && *stored &&
           std::holds_alternative<db::MCPConnectionType::HTTP>((*stored)->config.connection_type.value);
  }
  if (has_word(name, "asana") || has_word(name, "figma")) return true;
  // The last name rule; a server that matches none of them is not kept alive.
  return has_word(name, "memory");
}

}  // namespace orv::connection_pool
