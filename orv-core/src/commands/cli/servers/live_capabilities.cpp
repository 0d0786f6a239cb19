// The live server verbs: status, tools --live, prompts, resources and
// capabilities.
#include "cli/servers/live_capabilities.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/servers/embed.h"
#include "cli/servers/live_probe.h"
#include "cli/servers/stored_args.h"
#include "connection_pool/pool.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "db/routing_records.h"
#include "db/servers.h"
#include "inspector_launch/config.h"
#include "mcp_client/capabilities.h"
#include "mcp_client/one_shot.h"
#include "mcp_client/universal_client.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::cli {
namespace {

// Numbers equal only numbers of their own kind: integers (signed or not) by
// value, floating point by value (NaN never); containers element-wise.
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  using T = nlohmann::json::value_t;
  // The library keeps signed and unsigned integers as separate types: a parsed 5 is unsigned,
  // while a 5 assigned from an int is signed. Both count as integers here, so the same number
  // matches whichever way it was made.
  auto integral = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  if (integral(a.type()) && integral(b.type())) {
    if (a.type() == b.type()) return a == b;
    const auto& s = a.type() == T::number_integer ? a : b;
    const auto& u = a.type() == T::number_integer ? b : a;
    auto sv = s.get<std::int64_t>();
    // The sign is tested before the cast, because a signed -1 cast to 64 unsigned bits becomes
    // 18446744073709551615 and would equal that large value.
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  // Once integer pairs are handled, differing types mean differing values. This is where 1 and 1.0
  // part, which the library's own == would call equal.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::number_float:
      return a.get<double>() == b.get<double>();
    // Elements are compared by position with this same function, so the number rules also hold
    // inside nested values.
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_json(a[i], b[i])) return false;
      return true;
    }
    case T::object: {
      // With equal sizes and unique keys, finding each key of `a` in `b` is enough; no second pass
      // from `b` is needed.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json(*it, *other)) return false;
      }
      return true;
    }
    // Strings, booleans and null hold no nested numbers, so the library's comparison serves.
    default:
      return a == b;
  }
}

template <class T>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b) {
  // Two empty optionals are equal. The `!a` test comes before the dereference, and by then both
  // sides are known to agree on holding a value.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

// Compares only the positions both lists have, so an empty list equals anything and the caller
// must compare the sizes itself, as show_listing does. Order counts: the same prompts in another
// order are unequal.
bool prompt_lists_equal(std::span<const records::Prompt> a, std::span<const records::Prompt> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].name != b[i].name || !same_optional(a[i].description, b[i].description)) return false;
    // Presence is settled first, so the next line can dereference both sides once one is known to
    // be set.
    if (a[i].arguments.has_value() != b[i].arguments.has_value()) return false;
    if (a[i].arguments && !same_json(*a[i].arguments, *b[i].arguments)) return false;
  }
  return true;
}

// Covers only the shared positions, like prompt_lists_equal, and leaves the size check to the
// caller. The URI has to match exactly, and a missing optional field differs from an empty one.
bool resource_lists_equal(std::span<const records::Resource> a, std::span<const records::Resource> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].uri != b[i].uri || !same_optional(a[i].name, b[i].name) ||
        !same_optional(a[i].description, b[i].description) || !same_optional(a[i].mime_type, b[i].mime_type))
      return false;
  }
  return true;
}

}  // namespace orv::cli

namespace orv::cli::servers {
namespace {

using project::print_line;

void debug(const std::string& line) {
  // Only the presence of DEBUG is tested, not its value. The text goes through the error printer,
  // which keeps it apart from the report lines.
  if (env::get("DEBUG")) project::print_error_text(line + "\n");
}

std::string described(const std::optional<std::string>& description) {
  // The fallback is for a missing description; one stored as an empty string is printed empty.
  return description ? *description : std::string("No description");
}

void connect_hint(std::string_view name) {
  print_line(fmt::format("Try connecting first: orv-core connect {} <command> <args...>", name));
}

// Hands a stdio connection back to the pool; copies of other kinds are dropped.
void give_back(connection_pool::ConnectionPool& pool, std::string_view name,
               mcp_client::UniversalMCPClient client) {
  // The client is taken by value, so the caller's copy is moved from and must not be used after
  // this call.
  if (client.kind() == mcp_client::ConnectionKind::Stdio) pool.return_connection(name, std::move(client));
}

// CannotStart covers everything up to an open connection, and InitFailed covers both steps of the
// handshake after it. Only InitFailed carries a cause.
enum class ProbeState { Online, CannotStart, InitFailed };

struct Probe {
  ProbeState state;
  // Why the handshake failed: the first line of its error (what follows is
  // the server's standard error, too long for a status line).
  std::string cause;
};

Probe init_failed(const Error& error) {
  const std::string& text = error.message();
  // Without a newline, find gives npos and substr keeps the whole text. "timed out\nlog line"
  // becomes "timed out".
  return {ProbeState::InitFailed, text.substr(0, text.find('\n'))};
}

Probe probe_stdio(const std::string& command, const std::vector<std::string>& args) {
  auto client = mcp_client::spawn_stdio_server(command, args);
  if (!client) return {ProbeState::CannotStart, {}};
  // MCP fixes this order: the client negotiates first and sends its "initialized" notice only
  // after the server has answered. A failure in either step returns here and drops the client.
  if (auto init = client->negotiate_protocol(); !init) return init_failed(init.error());
  if (auto sent = client->send_initialized(); !sent) return init_failed(sent.error());
  return {ProbeState::Online, {}};  // dropping the client ends the child
}

// HTTP and gateway servers: their stored configuration, not their command
// column (which holds no program to start).
Probe probe_remote(const std::shared_ptr<db::Database>& db, std::string_view name,
                   const db::StoredServerConfig& stored) {
  auto client = mcp_client::UniversalMCPClient::new_(std::string(name), stored.config.connection_type, stored.id, db);
  // Building the client and connecting it are reported alike, as CannotStart without a cause; only
  // the handshake errors below keep their text.
  if (!client) return {ProbeState::CannotStart, {}};
  if (!client->connect()) return {ProbeState::CannotStart, {}};
  if (auto init = client->initialize(); !init) return init_failed(init.error());
  if (auto sent = client->send_notification(); !sent) return init_failed(sent.error());
  return {ProbeState::Online, {}};
}

Status status_of_all(const std::shared_ptr<db::Database>& db) {
  auto all = db->list_servers();
  if (!all) return fail(std::move(all).error());
  // Both lists are read before anything is printed, so a database error leaves no partial report.
  // The full list is needed only for its size and to recognise an empty registry.
  auto active = db->list_active_servers();
  if (!active) return fail(std::move(active).error());
  if (all->empty()) {
    print_line("\U0001F50D No servers connected yet.");
    print_line("Use: orv-core connect <name> <command> <args...>");
    return {};
  }
  // With five servers registered and three active, this prints 3 active and 5 - 3 = 2 disabled.
  // The shorter heading is used when none is disabled.
  if (active->size() < all->size())
    print_line(fmt::format("\U0001F50D Testing {} active servers ({} disabled \u2014 skipped)", active->size(),
                           all->size() - active->size()));
  else
    print_line(fmt::format("\U0001F50D Testing {} servers...", active->size()));
  print_line("");
  // Servers are probed one after another. A server that does not answer becomes a line of the
  // report, not an error, so the ones after it are still tested.
  for (const db::ServerListRow& server : *active) {
    auto args = parse_stored_args(server.args);
    // Parsed before the kind of server is known, so unreadable arguments end the whole report
    // whatever the connection type.
    if (!args) return fail(std::move(args).error());
    // A row whose stored connection cannot be read is started from its
    // command, as every server was before remote ones existed.
    auto stored = db->get_server_config(server.name);
    // The order of the tests guards the dereferences: first a failed read, then a missing
    // configuration, and only then the stored type.
    const bool stdio = !stored || !*stored ||
                       std::holds_alternative<db::MCPConnectionType::STDIO>((*stored)->config.connection_type.value);
    // `**stored` is reached only when `stdio` is false, which means the read succeeded and a
    // configuration was found.
    Probe probe = stdio ? probe_stdio(server.command, *args) : probe_remote(db, server.name, **stored);
    switch (probe.state) {
      case ProbeState::CannotStart:
        print_line(fmt::format("  \u274C {} - Cannot start", server.name));
        break;
      case ProbeState::InitFailed:
        print_line(fmt::format("  \u274C {} - Initialization failed: {}", server.name, probe.cause));
        break;
      case ProbeState::Online:
        print_line(fmt::format("  \u2705 {} - Online", server.name));
        break;
    }
  }
  return {};
}

}  // namespace

// Only database errors fail this function. A name that is not registered, or a server that cannot
// be reached, is printed and still counts as success.
Status show_server_status(const std::shared_ptr<db::Database>& db, std::string_view name) {
  auto stored = db->get_server_config(name);
  if (!stored) return fail(std::move(stored).error());
  if (!*stored) {
    print_line(fmt::format("\u274C Server not found: {}", name));
    return {};
  }
  print_line(fmt::format("\U0001F50D Testing server: {}", name));
  auto client =
      mcp_client::UniversalMCPClient::new_(std::string(name), (*stored)->config.connection_type, (*stored)->id, db);
  // An error from building the client is folded into the same status as a connection error, so one
  // message covers both. Past the check below, `client` is known to hold a value.
  Status connected = client ? client->connect() : Status(std::unexpected(client.error()));
  if (!connected) {
    print_line(fmt::format("  \u274C {} - Cannot start process: {}", name, connected.error().chain()));
    return {};
  }
  // The && stops at the first failure, so the notification is sent only after a successful
  // initialize.
  const bool ready = client->initialize().has_value() && client->send_notification().has_value();
  if (!ready) {
    print_line(fmt::format("  \u274C {} - Connection failed during initialization", name));
    return {};
  }
  print_line(fmt::format("  \u2705 {} - Online and responding", name));
  // These counts come from the database, not from the server just contacted, so they show what was
  // last stored.
  auto counts = db->server_capability_counts(name);
  if (!counts) return fail(std::move(counts).error());
  print_line(fmt::format("    \U0001F527 Tools: {}", counts->tools_count));
  print_line(fmt::format("    \U0001F4DD Prompts: {}", counts->prompts_count));
  print_line(fmt::format("    \U0001F4C4 Resources: {}", counts->resources_count));
  return {};
}

Status show_status(const std::shared_ptr<db::Database>& db, const std::optional<std::string>& name,
                   bool detailed) {
  if (!name) return status_of_all(db);
  // An unreachable server already counts as success there, so this check passes on database errors
  // only.
  if (auto shown = show_server_status(db, *name); !shown) return shown;
  if (!detailed) return {};
  print_line("\U0001F9EA Quick Test Results:");
  // The detailed test works from an inspector configuration built out of the database, separately
  // from the connection tried above.
  auto config = inspector_launch::config_from_database(*db);
  if (!config) return fail(std::move(config).error());
  print_basic_probe(*config, *name);
  return {};
}

Status show_tools_live(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool) {
  debug(fmt::format("\U0001F527 Discovering tools for {} (using connection pool)...", name));
  // Read before the server is contacted, so a database error ends the verb without taking a
  // connection from the pool.
  auto mappings = db::list_server_intent_mappings(db, name);
  if (!mappings) return fail(std::move(mappings).error());
  // Rows come by tool, then keyword, so each tool's keywords are in keyword order.
  std::unordered_map<std::string, std::vector<std::string>> keywords;
  // Rows without a tool name are skipped, since there is no tool to print the keyword beside.
  for (const db::ServerIntentRow& row : *mappings)
    if (row.tool_name) keywords[*row.tool_name].push_back(row.keyword);

  auto client = pool.get_connection(name);
  if (!client) {
    print_line(fmt::format("\u274C Failed to connect to server: {}", client.error().chain()));
    connect_hint(name);
    return {};
  }
  auto tools = client->list_tools();
  // Done before the result is examined, so a stdio connection returns to the pool even when
  // listing failed. `tools` holds its own result and stays usable, but `*client` does not.
  give_back(pool, name, std::move(*client));
  if (!tools) {
    print_line(fmt::format("\u274C Failed to discover tools: {}", tools.error().chain()));
    return {};
  }
  print_line(fmt::format("\U0001F527 Tools for {} (live):", name));
  for (const records::Tool& tool : *tools) {
    // A tool gets one line for each of its keywords. If "read" has the keywords "file" and "open",
    // it prints as "file - read: …" and "open - read: …"; a tool without keywords gets a single
    // plain line.
    auto found = keywords.find(tool.name);
    if (found == keywords.end()) {
      print_line(fmt::format("  {}: {}", tool.name, described(tool.description)));
      continue;
    }
    for (const auto& keyword : found->second)
      print_line(fmt::format("  {} - {}: {}", keyword, tool.name, described(tool.description)));
  }
  auto server = db.get_server(name);
  if (!server) return fail(std::move(server).error());
  // The list has been shown by now, but without a registered row there is no server id to store
  // the tools under, so the verb ends here.
  if (!*server) return {};
  (void)db.replace_server_tools((*server)->id, *tools);
  (void)embed_server_tools(db, name, *tools);
  print_line(fmt::format("\u2705 Updated database with {} tools", tools->size()));
  return {};
}

namespace {

// What differs between `prompts` and `resources`.
template <class Item>
struct Listing;

// show_listing uses the members by name, so this specialization and the one for resources must
// offer the same set. There is no general definition to fall back on: a further item type needs
// its own specialization.
template <>
struct Listing<records::Prompt> {
  // Each of these strings takes exactly one argument. They are passed through fmt::runtime, so a
  // wrong placeholder is not caught when compiling but throws when the line is printed.
  static constexpr const char* kDebug = "\U0001F4DD Discovering prompts for {} (using connection pool)...";
  static constexpr const char* kCached = "\U0001F4DD Prompts for {} (cached):";
  static constexpr const char* kLive = "\U0001F4DD Prompts for {} (live):";
  static constexpr const char* kCachedConnect = "\u26A0\uFE0F  Using cached prompts (connection failed: {})";
  static constexpr const char* kCachedList = "\u26A0\uFE0F  Using cached prompts (live discovery failed: {})";
  static constexpr const char* kListFailed = "\u274C Failed to discover prompts: {}";
  static constexpr const char* kUpToDate = "\u2705 Prompts are up to date ({} prompts)";
  static auto stored(db::Database& db, std::string_view name) { return db.list_server_prompts(name); }
  static auto live(mcp_client::UniversalMCPClient& client) { return client.list_prompts(); }
  static bool equal(const std::vector<records::Prompt>& a, const std::vector<records::Prompt>& b) {
    return prompt_lists_equal(a, b);
  }
  static Status replace(db::Database& db, std::int64_t id, const std::vector<records::Prompt>& items) {
    return db.replace_server_prompts(id, items);
  }
  static void print(const records::Prompt& p) {
    print_line(fmt::format("  - {}: {}", p.name, described(p.description)));
  }
};

// Differs from the prompt version in its texts, its database and client calls, and the printed
// form, where the URI stands for the item and the name is optional.
template <>
struct Listing<records::Resource> {
  static constexpr const char* kDebug = "\U0001F4C4 Discovering resources for {} (using connection pool)...";
  static constexpr const char* kCached = "\U0001F4C4 Resources for {} (cached):";
  static constexpr const char* kLive = "\U0001F4C4 Resources for {} (live):";
  static constexpr const char* kCachedConnect = "\u26A0\uFE0F  Using cached resources (connection failed: {})";
  static constexpr const char* kCachedList = "\u26A0\uFE0F  Using cached resources (live discovery failed: {})";
  static constexpr const char* kListFailed = "\u274C Failed to discover resources: {}";
  static constexpr const char* kUpToDate = "\u2705 Resources are up to date ({} resources)";
  static auto stored(db::Database& db, std::string_view name) { return db.list_server_resources(name); }
  static auto live(mcp_client::UniversalMCPClient& client) { return client.list_resources(); }
  static bool equal(const std::vector<records::Resource>& a, const std::vector<records::Resource>& b) {
    return resource_lists_equal(a, b);
  }
  static Status replace(db::Database& db, std::int64_t id, const std::vector<records::Resource>& items) {
    return db.replace_server_resources(id, items);
  }
  static void print(const records::Resource& r) {
    print_line(fmt::format("  - {}", r.uri));
    // Description and MIME type are not printed but do take part in `equal`, so a change in either
    // makes the live list appear and be stored although it may look the same on screen.
    if (r.name) print_line(fmt::format("    Name: {}", *r.name));
  }
};

// Shows the stored list first, then asks the server and prints its list only if it differs. The
// stored list stays useful when the server cannot be reached, and the live one replaces it in the
// database when something changed.
template <class Item>
Status show_listing(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool) {
  using L = Listing<Item>;
  debug(fmt::format(fmt::runtime(L::kDebug), name));
  auto cached = L::stored(db, name);
  if (!cached) return fail(std::move(cached).error());
  if (!cached->empty()) {
    print_line(fmt::format(fmt::runtime(L::kCached), name));
    for (const Item& item : *cached) L::print(item);
  }
  auto client = pool.get_connection(name);
  if (!client) {
    // With a stored list already on screen, a failed connection is only a note beneath it. With
    // nothing stored, the user gets the error and the hint to connect.
    if (!cached->empty()) {
      print_line(fmt::format(fmt::runtime(L::kCachedConnect), client.error().chain()));
    } else {
      print_line(fmt::format("\u274C Failed to connect to server: {}", client.error().chain()));
      connect_hint(name);
    }
    return {};
  }
  auto live = L::live(*client);
  // As in show_tools_live, the connection goes back before the result is checked; `live` does not
  // depend on the client.
  give_back(pool, name, std::move(*client));
  if (!live) {
    print_line(fmt::format(fmt::runtime(cached->empty() ? L::kListFailed : L::kCachedList), live.error().chain()));
    return {};
  }
  // The size test has to be there because `equal` looks only at shared positions: two stored items
  // and three live ones with the same first two would otherwise pass as up to date. Two empty
  // lists do match and are reported as 0 items.
  if (live->size() == cached->size() && L::equal(*live, *cached)) {
    print_line(fmt::format(fmt::runtime(L::kUpToDate), live->size()));
    return {};
  }
  print_line(fmt::format(fmt::runtime(L::kLive), name));
  for (const Item& item : *live) L::print(item);
  auto server = db.get_server(name);
  if (!server) return fail(std::move(server).error());
  // A list for an unregistered name is shown but not stored. The outcome of the write is dropped,
  // so the verb succeeds once the live list has been printed.
  if (*server) (void)L::replace(db, (*server)->id, *live);
  return {};
}

}  // namespace

Status show_prompts(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool) {
  return show_listing<records::Prompt>(name, db, pool);
}

Status show_resources(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool) {
  return show_listing<records::Resource>(name, db, pool);
}

Status capabilities(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool) {
  debug(fmt::format("\u26A1 Discovering capabilities for {} (using connection pool)...", name));
  auto client = pool.get_connection(name);
  if (!client) {
    print_line(fmt::format("\u274C Failed to connect to server: {}", client.error().chain()));
    // Without a connection the stored counts stand in for live ones, under a heading that says
    // they are cached.
    auto counts = db.server_capability_counts(name);
    if (!counts) return fail(std::move(counts).error());
    // One count above zero is enough to show all three; the hint to connect appears only when
    // nothing at all is stored.
    if (counts->tools_count > 0 || counts->prompts_count > 0 || counts->resources_count > 0) {
      print_line(fmt::format("\U0001F4CB Cached capabilities for {}:", name));
      print_line(fmt::format("  \U0001F527 Tools: {}", counts->tools_count));
      print_line(fmt::format("  \U0001F4DD Prompts: {}", counts->prompts_count));
      print_line(fmt::format("  \U0001F4C4 Resources: {}", counts->resources_count));
    } else {
      connect_hint(name);
    }
    return {};
  }
  // Has to run before the client is given back, since it works on the client's transport. The
  // summary is kept by value, so the lines below can use it after the client has been moved away.
  const mcp_client::CapabilitySummary summary = mcp_client::discover_capabilities(client->transport());
  give_back(pool, name, std::move(*client));
  print_line(fmt::format("\U0001F3AF Capabilities for {}:", name));
  print_line(fmt::format("  \U0001F527 Tools: {}", summary.tool_count));
  print_line(fmt::format("  \U0001F4DD Prompts: {}", summary.prompt_count));
  print_line(fmt::format("  \U0001F4C4 Resources: {}", summary.resource_count));
  print_line(fmt::format("  \u2705 Supports Tools: {}", summary.supports_tools));
  print_line(fmt::format("  \u2705 Supports Prompts: {}", summary.supports_prompts));
  print_line(fmt::format("  \u2705 Supports Resources: {}", summary.supports_resources));
  return {};
}

}  // namespace orv::cli::servers
