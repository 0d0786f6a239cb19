// The MCP server registry of the core file: a server's stored connection
// (both of its stored forms read back), the two upserts, and the narrow
// lookups and flags that tool calls and connections read on their way.
#include "db/servers.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

using nlohmann::json;

// Written to the command and args columns of a gateway row. Reading such a row back uses the
// configuration column and not these two.
constexpr std::string_view kDockerCommand = "./docker-mcp";
constexpr std::string_view kDockerArgs = R"(["mcp","gateway","run"])";
// Also what a stored gateway reads as when its configuration has no text under `transport`.
constexpr std::string_view kDefaultTransport = "stdio";

// The column values a connection is stored as.
struct StoredConnection {
  // For an HTTP server this column holds the URL, which read_connection falls back to when there
  // is no configuration.
  std::string command;
  std::string args;
  std::string connection_type;
  // Absent for stdio, whose command and args columns already say everything.
  std::optional<std::string> connection_config;
};

// Compact JSON; object members come out in ascending key order because
// nlohmann::json keeps its objects sorted. Text that is not UTF-8 cannot be
// written and is an error.
Result<std::string> compact(const json& value) {
  try {
    // dump() throws on text that is not valid UTF-8. The exception is turned into an error here,
    // so the callers only deal with Results.
    return value.dump();
  } catch (const json::exception& e) {
    return fail(Error(e.what()));
  }
}

// Turns a connection into its plain stored form, where connection_type is a bare word. std::visit
// needs an overload for each alternative, so a new kind of connection does not compile until it is
// given one here; read_connection then needs a matching branch.
Result<StoredConnection> to_stored(const MCPConnectionType& connection) {
  struct Visitor {
    Result<StoredConnection> operator()(const MCPConnectionType::STDIO& s) const {
      // The arguments a and b are stored as ["a","b"], the form that stdio_of_columns accepts.
      auto args = compact(json(s.args));
      if (!args) return fail(args.error());
      return StoredConnection{s.command, std::move(*args), "stdio", std::nullopt};
    }
    Result<StoredConnection> operator()(const MCPConnectionType::HTTP& h) const {
      json config = json::object();
      // Missing headers are written as an explicit null, which headers_of reads back as no
      // headers. An empty map is written as {} and comes back as an empty map, so the two stay
      // distinct.
      config["headers"] = h.headers ? json(*h.headers) : json(nullptr);
      config["url"] = h.url;
      auto text = compact(config);
      if (!text) return fail(text.error());
      // The URL is stored twice, as the command and inside the configuration. The "[]" keeps the
      // args column a valid JSON list.
      return StoredConnection{h.url, "[]", "http", std::move(*text)};
    }
    Result<StoredConnection> operator()(const MCPConnectionType::DockerGateway& d) const {
      json config = json::object();
      // A missing port becomes null, which gateway_of skips because it is not an unsigned number.
      config["port"] = d.port ? json(*d.port) : json(nullptr);
      config["servers"] = d.servers;
      config["transport"] = d.transport;
      auto text = compact(config);
      if (!text) return fail(text.error());
      return StoredConnection{std::string(kDockerCommand), std::string(kDockerArgs),
                              "docker_gateway", std::move(*text)};
    }
  };
  return std::visit(Visitor{}, connection.value);
}

// `key` of `value` when `value` is an object holding it.
const json* member(const json& value, std::string_view key) {
  // Lets callers pass any JSON value, including the null that config_of gives for broken text. The
  // returned pointer points into `value`, which must outlive its use.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string string_member_or(const json& value, std::string_view key, std::string_view fallback) {
  const json* m = member(value, key);
  // A member of the wrong type counts as missing: a `url` of 5 gives the fallback and not "5".
  return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
}

// The string elements of the array member `key`; other elements are skipped.
std::vector<std::string> string_elements(const json& value, std::string_view key) {
  // For ["a", 1, "b"] the result is a and b. A missing member or one that is not an array gives an
  // empty list.
  std::vector<std::string> out;
  const json* m = member(value, key);
  if (!m || !m->is_array()) return out;
  for (const auto& e : *m)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// A header map whose non-text values read as the empty text.
std::optional<std::map<std::string, std::string>> headers_of(const json& value) {
  const json* m = member(value, "headers");
  // Only an object counts as headers. Null or a missing member means no headers at all, which
  // differs from the empty map that {} gives.
  if (!m || !m->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : m->items()) out[k] = v.is_string() ? v.get<std::string>() : "";
  return out;
}

MCPConnectionType::HTTP http_of(const json& value) {
  // The third field is left empty, since to_stored writes only the headers and the URL.
  return {string_member_or(value, "url", ""), headers_of(value), std::nullopt};
}

MCPConnectionType::DockerGateway gateway_of(const json& value) {
  MCPConnectionType::DockerGateway out;
  out.servers = string_elements(value, "servers");
  out.transport = string_member_or(value, "transport", kDefaultTransport);
  // A negative, fractional or text port leaves the field unset. Other numbers are reduced to 16
  // bits before the cast: 8080 stays 8080, and 65537 gives 1.
  if (const json* port = member(value, "port"); port && port->is_number_unsigned())
    out.port = static_cast<std::uint16_t>(port->get<std::uint64_t>() % 65536);
  return out;
}

// Stored configuration text; text that does not parse counts as null.
json config_of(const std::optional<std::string>& text) {
  // No text and unreadable text both end as null. From null, http_of gives an empty URL and
  // gateway_of an empty server list with the default transport, so neither needs an error path.
  if (!text) return json(nullptr);
  auto parsed = util::parse_json(*text);
  return parsed ? *std::move(parsed) : json(nullptr);
}

// The launch columns of a plain row: `args` must be exactly a JSON array of
// strings, else the argument list is empty.
MCPConnectionType::STDIO stdio_of_columns(std::string_view command, std::string_view args) {
  // The command is set first, so it survives each early return below with an empty argument list.
  MCPConnectionType::STDIO out{std::string(command), {}};
  auto parsed = util::parse_json(args);
  if (!parsed || !parsed->is_array()) return out;
  // Checks all elements before copying any: ["a", 1] gives no arguments at all, rather than a
  // command line with a part missing.
  for (const auto& e : *parsed)
    if (!e.is_string()) return out;
  for (const auto& e : *parsed) out.args.push_back(e.get<std::string>());
  return out;
}

// Chooses the server name a gateway row gets when its configuration column is NULL, the only point
// where a single lookup and the listing read a row differently.
enum class GatewayDefault { kLookup, kListing };

// Reads both stored forms. In the plain form connection_type is a bare word and the details lie in
// the other columns; in the tagged form connection_type is itself a JSON object such as
// {"STDIO":{...}} that holds the details. No input is an error: what is not recognised is read as
// a launch command.
MCPConnectionType read_connection(std::string_view connection_type, std::string_view command,
                                  std::string_view args,
                                  const std::optional<std::string>& connection_config,
                                  GatewayDefault gateway_default) {
  // Parsing is what tells the two forms apart. The bare word http is not valid JSON and enters the
  // branch below, while a tagged object parses and skips it.
  auto tagged = util::parse_json(connection_type);
  if (!tagged) {
    // With no configuration the URL comes from the command column. Once a configuration is present
    // it alone decides: if its text does not parse, the URL is empty and the command is not
    // consulted.
    if (connection_type == "http") {
      if (!connection_config)
        return MCPConnectionType::HTTP{std::string(command), std::nullopt, std::nullopt};
      return http_of(config_of(connection_config));
    }
    if (connection_type == "docker_gateway") {
      if (!connection_config) {
        const char* name = gateway_default == GatewayDefault::kLookup ? "duckduckgo" : "unknown";
        return MCPConnectionType::DockerGateway{
            {name}, std::string(kDefaultTransport), std::nullopt};
      }
      return gateway_of(config_of(connection_config));
    }
    // Takes "stdio" and also any other word that is not JSON.
    return stdio_of_columns(command, args);
  }
  // If an object holds several tags, the first in this order wins. A value that parses but is no
  // object, such as a number, has no members and falls through to the launch columns.
  if (const json* v = member(*tagged, "DOCKER_GATEWAY")) return gateway_of(*v);
  if (const json* v = member(*tagged, "HTTP")) return http_of(*v);
  // Arguments in the tagged form go through string_elements, so an element that is not text is
  // skipped and the others kept, unlike in stdio_of_columns.
  if (const json* v = member(*tagged, "STDIO"))
    return MCPConnectionType::STDIO{string_member_or(*v, "command", ""),
                                    string_elements(*v, "args")};
  return stdio_of_columns(command, args);
}

// Columns are read with the statement's checked readers: one storage class
// each, and a mismatch names the column and the class found.

// The five columns after the key (id or name) of the two config queries:
// connection_type, command, args, connection_config, description.
Result<ServerConfig> read_config_columns(const Statement& st, GatewayDefault gateway_default) {
  // Column 0 belongs to the caller, which reads an id or a name there. Both queries must keep the
  // next five columns in this order.
  auto type = st.read_text(1);
  if (!type) return fail(type.error());
  auto command = st.read_text(2);
  if (!command) return fail(command.error());
  auto args = st.read_text(3);
  if (!args) return fail(args.error());
  auto config = st.read_optional_text(4);
  if (!config) return fail(config.error());
  auto description = st.read_optional_text(5);
  if (!description) return fail(description.error());
  return ServerConfig{read_connection(*type, *command, *args, *config, gateway_default),
                      std::move(*description)};
}

// Expects name, command and args as columns 0 to 2. The args stay the stored JSON text and are not
// parsed here.
Result<ServerListRow> decode_server_list_row(const Statement& st) {
  auto name = st.read_text(0);
  if (!name) return fail(name.error());
  auto command = st.read_text(1);
  if (!command) return fail(command.error());
  auto args = st.read_text(2);
  if (!args) return fail(args.error());
  return ServerListRow{std::move(*name), std::move(*command), std::move(*args)};
}

// The first row of `sql` with `name` bound as ?1, read by `read`; nothing
// when there is no row. These lookups run on every tool call and server
// start, so their statements (fixed texts) come from the connection's cache.
template <class Read>
auto first_by_name(Connection& c, std::string_view sql, std::string_view name, Read&& read)
    -> Result<std::optional<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Read&, const Statement&>::value_type;
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, name); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // No row is a success that holds nothing, so callers can tell an unknown name from a failed
  // read.
  if (!*row) return std::optional<T>();
  auto value = read(std::as_const(*st));
  if (!value) return fail(value.error());
  return std::optional<T>(std::move(*value));
}

// The statement must select name, command and args in that order and take no parameters, as
// nothing is bound.
Result<std::vector<ServerListRow>> list_rows(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  return collect_rows(*st, decode_server_list_row);
}

// NULL is a mismatch for this reader, so it suits queries whose column holds text; the reader
// below accepts NULL.
Result<std::string> first_text(const Statement& st) { return st.read_text(0); }
// Used with first_by_name this gives two nested optionals: the outer one is empty when there is no
// row, the inner one when the column is NULL.
Result<std::optional<std::string>> first_optional_text(const Statement& st) {
  return st.read_optional_text(0);
}

// The answer of server_session_config whenever there is no stored configuration it can read.
json default_session_config() { return json{{"requires_session", false}}; }


// The folder of the core file is where the key is looked for. Without such a folder there is no
// root, and open_header_values takes its path without an install key.
std::optional<project::Root> key_root(Database& database) {
  auto folder = database.parent_dir();
  if (!folder) return std::nullopt;
  return project::Root{*folder};
}

// Header values of a remote server may be stored sealed (connect seals
// them, since they may carry an API key); readers get them plain. The key
// lies beside the core file. A value that cannot be opened reads as the
// empty text, so the server answers as to a missing credential.
void open_header_values(Database& database, ServerConfig& config) {
  // Only HTTP connections carry headers, so the other kinds return at once and stay unchanged.
  auto* http = std::get_if<MCPConnectionType::HTTP>(&config.connection_type.value);
  if (!http || !http->headers) return;
  // The outer optional says whether the folder was looked up yet, the inner one whether there is a
  // folder. A missing folder is thus remembered too and not looked up again for the next sealed
  // value.
  std::optional<std::optional<project::Root>> root;  // looked up at the first sealed value
  for (auto& [key, value] : *http->headers) {
    // A value with neither prefix was stored plain and is kept as it is.
    if (!value.starts_with(credential_crypto::kInstallPrefix) &&
        !value.starts_with(credential_crypto::kLegacyPrefix))
      continue;
    if (!root) root = key_root(database);
    const auto outcome = *root ? credential_crypto::decrypt_credential(**root, value)
                              : credential_crypto::decrypt_without_install_key(value);
    // Three outcomes: an opened value and one reported as plaintext are both handed on, and
    // anything else is cleared so that the sealed text does not go out as a header.
    if (const auto* opened = std::get_if<credential_crypto::Decrypted>(&outcome))
      value = opened->plaintext;
    else if (const auto* plain = std::get_if<credential_crypto::Plaintext>(&outcome))
      value = plain->value;
    else
      value.clear();
  }
}

}  // namespace

Result<std::optional<StoredServerConfig>> Database::get_server_config(std::string_view name) {
  auto found = with([&](Connection& c) {
    return first_by_name(
        c,
        "SELECT id, connection_type, command, args, connection_config, description FROM "
        "mcp_servers WHERE name = ?1",
        name, [](const Statement& st) -> Result<StoredServerConfig> {
          auto id = st.read_int(0);
          if (!id) return fail(id.error());
          // A gateway row without a configuration takes the lookup's default server name here,
          // while the listing below uses another.
          auto config = read_config_columns(st, GatewayDefault::kLookup);
          if (!config) return fail(config.error());
          return StoredServerConfig{*id, std::move(*config)};
        });
  });
  // Runs after the `with` callback has finished, and only when the read succeeded and found a row.
  if (found && *found) open_header_values(*this, (*found)->config);
  return found;
}

Result<std::vector<NamedServerConfig>> Database::list_server_configs() {
  auto rows = with([&](Connection& c) -> Result<std::vector<NamedServerConfig>> {
    auto st = c.prepare(
        "SELECT name, connection_type, command, args, connection_config, description FROM "
        "mcp_servers ORDER BY name");
    if (!st) return fail(st.error());
    // The names are unpacked row by row; a column that cannot be read in one row makes the whole
    // listing an error.
    return collect_rows(*st, [](const Statement& st) -> Result<NamedServerConfig> {
      auto name = st.read_text(0);
      if (!name) return fail(name.error());
      auto config = read_config_columns(st, GatewayDefault::kListing);
      if (!config) return fail(config.error());
      return NamedServerConfig{std::move(*name), std::move(*config)};
    });
  });
  // On an error there are no rows to open, and the error is returned as it is.
  if (rows)
    for (auto& row : *rows) open_header_values(*this, row.config);
  return rows;
}

namespace {

// The lookup, then the update of the found row or the insert. `extra` are
// the parameters after the six of every upsert (?7 onwards).
template <class... Extra>
Result<std::int64_t> upsert(Connection& c, std::string_view name, const StoredConnection& row,
                            const std::optional<std::string>& description,
                            std::string_view update_sql, std::string_view insert_sql,
                            const Extra&... extra) {
  // The row is looked up first because the caller needs its id in both cases, whether it is
  // updated or newly inserted.
  auto lookup = c.prepare("SELECT id FROM mcp_servers WHERE name = ?1");
  if (!lookup) return fail(lookup.error());
  // A lookup that fails after its preparation counts as no row: the insert
  // then meets the name's uniqueness if the row exists after all.
  std::optional<std::int64_t> id;
  if (lookup->bind(1, name)) {
    if (auto found = lookup->step(); found && *found)
      if (auto v = lookup->read_int(0)) id = *v;
  }
  // Lets go of the lookup before writing, so that no half-read SELECT stays open on the connection
  // during the update or insert.
  lookup = Statement();
  const std::string name_text(name);
  // Returns the id from the lookup, because an UPDATE does not change SQLite's last inserted
  // rowid, which would still belong to some earlier insert.
  if (id) {
    // The order of these arguments is the contract with both SQL texts: name is ?1, command ?2,
    // args ?3, connection_type ?4, connection_config ?5, description ?6, and the extras follow.
    auto n = c.execute(update_sql, name_text, row.command, row.args, row.connection_type,
                       row.connection_config, description, extra...);
    if (!n) return fail(n.error());
    return *id;
  }
  auto n = c.execute(insert_sql, name_text, row.command, row.args, row.connection_type,
                     row.connection_config, description, extra...);
  if (!n) return fail(n.error());
  // Must be read on the same connection straight after the insert, before another insert replaces
  // the value.
  return c.last_insert_rowid();
}

// Copies the text into the optional string that upsert takes, and keeps "no description" distinct
// from an empty one.
std::optional<std::string> owned(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace

Result<std::int64_t> Database::upsert_server(std::string_view name,
                                             const MCPConnectionType& connection,
                                             std::optional<std::string_view> description) {
  // Converts before touching the database, so a connection that cannot be written as JSON fails
  // with nothing changed.
  auto row = to_stored(connection);
  if (!row) return fail(row.error());
  return with([&](Connection& c) {
    // The update names only the connection columns and the description, so an existing row keeps
    // its install method, tags, registry and metadata. A missing description is written as NULL
    // over the old one.
    return upsert(c, name, *row, owned(description),
                  "UPDATE mcp_servers SET command = ?2, args = ?3, connection_type = ?4, "
                  "connection_config = ?5, description = ?6 WHERE name = ?1",
                  "INSERT INTO mcp_servers (name, command, args, connection_type, "
                  "connection_config, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  });
}

Result<std::int64_t> Database::upsert_server_with_metadata(const ServerRegistration& r) {
  auto row = to_stored(r.connection_type);
  if (!row) return fail(row.error());
  // Stays empty when the registration has no tags, which stores NULL; on an update that also
  // clears the tags stored before.
  std::optional<std::string> tags;
  if (r.tags) {
    auto text = compact(json(*r.tags));
    if (!text) return fail(text.error());
    tags = std::move(*text);
  }
  std::optional<std::string> metadata;
  if (r.metadata) {
    auto text = compact(*r.metadata);
    if (!text) return fail(text.error());
    metadata = std::move(*text);
  }
  return with([&](Connection& c) {
    // The four extras are bound as ?7 to ?10 in the order of the last line. Moving one there means
    // changing both statements to match.
    return upsert(c, r.name, *row, r.description,
                  "UPDATE mcp_servers SET command = ?2, args = ?3, connection_type = ?4, "
                  "connection_config = ?5, description = ?6, install_method = ?7, tags = ?8, "
                  "external_registry = ?9, metadata = ?10 WHERE name = ?1",
                  "INSERT INTO mcp_servers (name, command, args, connection_type, "
                  "connection_config, description, install_method, tags, external_registry, "
                  "metadata) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                  r.install_method, tags, r.external_registry, metadata);
  });
}

// Gives the raw columns without looking at the connection type. For an HTTP server stored by an
// upsert, command is therefore its URL and args the text "[]".
Result<std::optional<ServerLaunchRow>> Database::get_server(std::string_view name) {
  return with([&](Connection& c) {
    return first_by_name(c, "SELECT id, command, args FROM mcp_servers WHERE name = ?1", name,
                         [](const Statement& st) -> Result<ServerLaunchRow> {
                           auto id = st.read_int(0);
                           if (!id) return fail(id.error());
                           auto command = st.read_text(1);
                           if (!command) return fail(command.error());
                           auto args = st.read_text(2);
                           if (!args) return fail(args.error());
                           return ServerLaunchRow{*id, std::move(*command), std::move(*args)};
                         });
  });
}

// COUNT(*) gives one row even when nothing matches, so an unknown name is 0 and false, not a
// missing row.
Result<bool> Database::server_exists(std::string_view name) {
  return with([&](Connection& c) -> Result<bool> {
    auto n = c.query_int("SELECT COUNT(*) FROM mcp_servers WHERE name = ?1", name);
    if (!n) return fail(n.error());
    return *n > 0;
  });
}

// Three answers besides an error: nothing for an unknown name, false for a stored 0, true for any
// other integer.
Result<std::optional<bool>> Database::server_active(std::string_view name) {
  return with([&](Connection& c) {
    return first_by_name(c, "SELECT active FROM mcp_servers WHERE name = ?1", name,
                         [](const Statement& st) -> Result<bool> {
                           auto v = st.read_int(0);
                           if (!v) return fail(v.error());
                           return *v != 0;
                         });
  });
}

Result<std::optional<std::string>> Database::server_health_status(std::string_view name) {
  return with([&](Connection& c) {
    return first_by_name(c, "SELECT health_status FROM mcp_servers WHERE name = ?1", name,
                         first_text);
  });
}

Result<std::optional<std::string>> Database::server_reminder_message(std::string_view name) {
  return with([&](Connection& c) {
    // NULL and empty messages are filtered out in the query, so they come back as nothing, just
    // like an unknown server, and the text reader never meets a NULL.
    return first_by_name(c,
                         "SELECT reminder_message FROM mcp_servers WHERE name = ? AND "
                         "reminder_message IS NOT NULL AND reminder_message != ''",
                         name, first_text);
  });
}

Result<std::string> Database::server_lifecycle_type(std::string_view name) {
  return with([&](Connection& c) -> Result<std::string> {
    auto st =
        c.prepare("SELECT COALESCE(lifecycle_type, 'ephemeral') FROM mcp_servers WHERE name = ?1");
    if (!st) return fail(st.error());
    // Replaced only if the bind, the step and the read all succeed. An unknown server therefore
    // also answers "ephemeral"; a failure to prepare the statement is still an error.
    std::string out = "ephemeral";
    if (st->bind(1, name))
      if (auto row = st->step(); row && *row)
        if (auto v = st->read_text(0)) out = std::move(*v);
    return out;
  });
}

// Every fallback here gives {"requires_session": false}. Stored text that parses is returned as it
// is, whatever kind of JSON value it holds, so callers should not count on an object.
Result<nlohmann::json> Database::server_session_config(std::string_view name) {
  return with([&](Connection& c) -> Result<json> {
    auto st = c.prepare("SELECT session_config FROM mcp_servers WHERE name = ?1");
    if (!st) return fail(st.error());
    if (!st->bind(1, name)) return default_session_config();
    auto row = st->step();
    if (!row || !*row) return default_session_config();
    auto text = st->read_optional_text(0);
    // The first test catches a column that is not text, the second a NULL.
    if (!text || !*text) return default_session_config();
    auto parsed = util::parse_json(**text);
    if (!parsed) return default_session_config();
    return *std::move(parsed);
  });
}

// An unknown id, a NULL and a failed read all come back as no version; only a statement that
// cannot be prepared is an error.
Result<std::optional<std::string>> Database::server_protocol_version(std::int64_t server_id) {
  return with([&](Connection& c) -> Result<std::optional<std::string>> {
    auto st = c.prepare("SELECT protocol_version FROM mcp_servers WHERE id = ?1");
    if (!st) return fail(st.error());
    if (!st->bind(1, server_id)) return std::optional<std::string>();
    auto row = st->step();
    if (!row || !*row) return std::optional<std::string>();
    auto v = st->read_optional_text(0);
    return v ? *std::move(v) : std::optional<std::string>();
  });
}

Status Database::save_protocol_version(std::int64_t server_id, std::string_view version) {
  return with([&](Connection& c) -> Status {
    auto st = c.prepare("UPDATE mcp_servers SET protocol_version = ?1 WHERE id = ?2");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, version); !b) return fail(b.error());
    if (auto b = st->bind(2, server_id); !b) return fail(b.error());
    // A single step runs the whole UPDATE, as it returns no rows. An id that matches nothing still
    // counts as success.
    auto done = st->step();
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::vector<ServerListRow>> Database::list_servers() {
  return with([&](Connection& c) {
    return list_rows(c, "SELECT name, command, args FROM mcp_servers ORDER BY name");
  });
}

Result<std::vector<ServerListRow>> Database::list_active_servers() {
  return with([&](Connection& c) {
    // A NULL in active counts as 1, so a server whose flag was never set is listed as active.
    return list_rows(c,
                     "SELECT name, command, args FROM mcp_servers WHERE COALESCE(active, 1) != 0 "
                     "ORDER BY name");
  });
}

Result<ToolAvailability> Database::tool_availability(std::string_view server_name,
                                                     std::string_view tool_name) {
  return with([&](Connection& c) -> Result<ToolAvailability> {
    auto active =
        c.query_int("SELECT COUNT(*) FROM mcp_servers WHERE name = ?1 AND COALESCE(active, 1) = 1",
                    server_name);
    if (!active) return fail(active.error());
    // An unknown server and a switched-off one look the same here, and the tool is not looked up
    // for either.
    if (*active == 0) return ToolAvailability{false, false};
    // Repeats the server's active condition, since this is a separate query and the flag may have
    // changed in between. A tool whose enabled is NULL counts as enabled; an unknown tool gives 0
    // and thus {true, false}.
    auto enabled = c.query_int(
        "SELECT COUNT(*) FROM tools t JOIN mcp_servers s ON s.id = t.server_id WHERE s.name = ?1 "
        "AND t.name = ?2 AND COALESCE(s.active, 1) = 1 AND COALESCE(t.enabled, 1) = 1",
        server_name, tool_name);
    if (!enabled) return fail(enabled.error());
    return ToolAvailability{true, *enabled > 0};
  });
}

Status Database::set_server_active(std::string_view name, bool active) {
  return with([&](Connection& c) -> Status {
    // The flag is ?1 and the name ?2. A name that matches no row is not reported, as the count is
    // only checked for failure.
    auto n = c.execute("UPDATE mcp_servers SET active = ?1 WHERE name = ?2",
                       static_cast<std::int64_t>(active ? 1 : 0), name);
    if (!n) return fail(n.error());
    return {};
  });
}

Status Database::set_server_startup_config(std::string_view name,
                                           const nlohmann::json& startup_config) {
  return with([&](Connection& c) -> Status {
    // One write transaction: a metadata write of another process cannot
    // land between the read and the rewrite and be lost.
    auto done = in_write_transaction<bool>(c, [&](Connection& c) -> Result<bool> {
      auto stored = first_by_name(c, "SELECT metadata FROM mcp_servers WHERE name = ?1", name,
                                  first_optional_text);
      if (!stored) return fail(stored.error());
      // The starting point when the row has no metadata, holds JSON null or holds text that does
      // not parse.
      json metadata = json::object();
      // The first test asks for a row, the second for a value that is not NULL; only then does the
      // third dereference reach the text.
      if (*stored && **stored) {
        if (auto parsed = util::parse_json(***stored)) {
          if (parsed->is_object()) {
            metadata = *std::move(parsed);
          } else if (!parsed->is_null()) {
            // An array, number or text is valid data that has no place for a key, so the call
            // stops here and leaves the stored value alone.
            return fail(Error(fmt::format("metadata of server '{}' is not a JSON object", name)));
          }
        }
      }
      // Sets one key and keeps the others: {"a":1} becomes an object with both a and
      // startup_config. An earlier startup_config is replaced as a whole, not merged.
      metadata["startup_config"] = startup_config;
      auto text = compact(metadata);
      if (!text) return fail(text.error());
      // For an unknown name this changes no row, and the call still succeeds.
      auto n = c.execute("UPDATE mcp_servers SET metadata = ?1 WHERE name = ?2", *text, name);
      if (!n) return fail(n.error());
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  });
}

// Counts all registered servers, switched off or not.
Result<std::int64_t> Database::count_servers() {
  return with([](Connection& c) { return c.query_int("SELECT COUNT(*) FROM mcp_servers"); });
}

// Returns how many rows were changed. Without a folder or without the bundled executable it
// returns 0 and leaves every command as it was.
Result<std::int64_t> lock_servers_to_bundled_node(Database& db) {
  auto folder = db.parent_dir();
  if (!folder) return 0;
  // The install's own Node.js copy; on this platform the executable has no
  // ".exe" suffix.
  std::error_code ec;
  // The overload with an error code gives false for a path that is missing or cannot be read,
  // where the other one could throw.
  if (!std::filesystem::is_regular_file(*folder / ".node" / "node", ec)) return 0;
  auto n = db.with([](Connection& c) {
    // Matches the exact text 'node' only, so a full path to another Node.js is left alone. Rows
    // already rewritten no longer match, and a second run returns 0.
    return c.execute("UPDATE mcp_servers SET command = './.node/node' WHERE command = 'node'");
  });
  if (!n) return fail(n.error());
  if (*n > 0 && debug_enabled()) {
    const std::string line = fmt::format("Locked {} Node MCP server(s) to the bundled runtime\n", *n);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return *n;
}

std::int64_t switch_off_servers(Database& db, std::span<const std::string_view> names) {
  return db.with([&](Connection& c) {
    std::int64_t switched = 0;
    for (std::string_view name : names) {
      // The condition on active leaves out servers that are already off, so the sum counts real
      // changes. For one active, one inactive and one unknown name the result is 1, and a name
      // given twice is counted once.
      auto n = c.execute("UPDATE mcp_servers SET active = 0 WHERE name = ?1 AND COALESCE(active, 1) != 0",
                         name);
      // A failed update adds nothing and the loop goes on, so one bad name does not keep the
      // others switched on.
      if (n) switched += *n;
    }
    return switched;
  });
}

Result<std::vector<CredentialedServer>> list_credentialed_servers(Connection& c) {
  // UNION drops duplicates, so a server with both stored credentials and an OAuth configuration is
  // listed once.
  auto list = c.prepare(
      "SELECT s.id, s.name, s.health_status FROM mcp_servers s WHERE s.id IN (SELECT server_id "
      "FROM server_credentials UNION SELECT server_id FROM oauth_configs) ORDER BY s.name");
  if (!list) return fail(list.error());
  std::vector<CredentialedServer> out;
  for (;;) {
    auto more = list->step();
    // A failed step ends the loop just as the last row does, and the rows read so far are
    // returned.
    if (!more || !*more) break;
    auto id = list->read_int(0);
    auto name = list->read_text(1);
    auto health = list->read_optional_text(2);
    // Skips a row that cannot be read instead of failing the list as collect_rows does. A NULL
    // health status is readable and keeps its row.
    if (!id || !name || !health) continue;
    out.push_back({*id, *std::move(name), *std::move(health)});
  }
  return out;
}

// Takes the connection itself, so it can run inside a caller's own `with` callback. Reading is as
// lenient as in the list above: rows that cannot be read are left out of the map.
Result<std::map<std::int64_t, std::string>> server_names_by_id(Connection& c) {
  auto st = c.prepare("SELECT id, name FROM mcp_servers");
  if (!st) return fail(st.error());
  std::map<std::int64_t, std::string> names;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    auto id = st->read_int(0);
    auto name = st->read_text(1);
    if (!id || !name) continue;
    names.emplace(*id, *std::move(name));
  }
  return names;
}

Result<std::optional<std::string>> keyword_routed_elsewhere(Database& db, std::string_view keyword,
                                                            std::string_view server) {
  return db.with([&](Connection& c) {
    // The outer SELECT around the subquery always yields one row, holding NULL when no mapping
    // fits. A mapping counts only if it names a server other than `server` that is registered or
    // is 'orv-core', which is accepted without a registry row. Mappings left over from removed
    // servers are thus ignored.
    return c.query_optional_text(
        "SELECT (SELECT server_name FROM intent_mappings WHERE keyword = ?1 AND server_name != ?2 AND "
        "(server_name = 'orv-core' OR server_name IN (SELECT name FROM mcp_servers)))",
        keyword, server);
  });
}

}  // namespace orv::db
