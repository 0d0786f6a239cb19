// The stored catalogue of each registered server: the replaces that discovery
// runs and the reads that find a tool, its server, schema and time-out.
#include "db/catalogue.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "records/mcp_catalogue.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

// Declares `var` as a Result in the calling function and returns from that function when the
// column cannot be read. It expects the statement to be called `st`, and it expands to two
// statements, so it cannot be the body of an `if` without braces.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

// Keeps what the person set on a tool (enabled, timeout_seconds,
// required_intents): only the texts discovery reports are rewritten.
constexpr std::string_view kUpsertToolSql =
    "INSERT INTO tools (server_id, name, description, input_schema) VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(server_id, name) DO UPDATE SET description = excluded.description,\n"
    "    input_schema = excluded.input_schema";
constexpr std::string_view kDeleteToolSql = "DELETE FROM tools WHERE server_id = ?1 AND name = ?2";
constexpr std::string_view kInsertPromptSql =
    "INSERT INTO prompts (server_id, name, description, arguments) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertResourceSql =
    "INSERT INTO resources (server_id, uri, name, description, mime_type) VALUES (?1, ?2, ?3, ?4, "
    "?5)";

// The column order is a contract: decode_catalog_entry and visit_catalog_tools both read server,
// tool, description and schema by the indexes 0 to 3. A column added or moved here must be changed
// in both.
#define ORV_TOOL_ENTRY_SQL                                                                    \
  "SELECT s.name, t.name, t.description, t.input_schema FROM tools t JOIN mcp_servers s ON " \
  "t.server_id = s.id"
constexpr std::string_view kServerToolEntriesSql = ORV_TOOL_ENTRY_SQL " WHERE s.name = ?1 ORDER BY t.name";
constexpr std::string_view kAllToolEntriesSql = ORV_TOOL_ENTRY_SQL " ORDER BY s.name, t.name";
// ?1 appears twice but is one parameter, so it is bound once. A NULL description makes its own
// comparison NULL, and the row can still match by name.
constexpr std::string_view kSearchToolEntriesSql =
    ORV_TOOL_ENTRY_SQL " WHERE t.name LIKE ?1 OR t.description LIKE ?1 ORDER BY s.name, t.name";
#undef ORV_TOOL_ENTRY_SQL
// Rebuilt records list in the order their rows were first stored.
constexpr std::string_view kEnabledToolsSql =
    "SELECT t.name, t.description, t.input_schema FROM tools t JOIN mcp_servers s ON t.server_id "
    "= s.id WHERE s.name = ?1 AND COALESCE(t.enabled, 1) = 1 ORDER BY t.id";
constexpr std::string_view kPromptsSql =
    "SELECT p.name, p.description, p.arguments FROM prompts p JOIN mcp_servers s ON p.server_id = "
    "s.id WHERE s.name = ?1 ORDER BY p.id";
constexpr std::string_view kResourcesSql =
    "SELECT r.uri, r.name, r.description, r.mime_type FROM resources r JOIN mcp_servers s ON "
    "r.server_id = s.id WHERE s.name = ?1 ORDER BY r.id";
// Several servers may offer the name: the first by server name answers.
constexpr std::string_view kFindToolSql =
    "SELECT s.name, t.description, t.input_schema FROM tools t JOIN mcp_servers s ON t.server_id "
    "= s.id WHERE t.name = ?1 ORDER BY s.name LIMIT 1";
constexpr std::string_view kInputSchemaSql =
    "SELECT t.input_schema FROM tools t JOIN mcp_servers s ON t.server_id = s.id WHERE s.name = "
    "?1 AND t.name = ?2";
constexpr std::string_view kTimeoutSql =
    "SELECT t.timeout_seconds FROM tools t JOIN mcp_servers s ON t.server_id = s.id WHERE s.name "
    "= ?1 AND t.name = ?2";
// Each table is counted by its own subquery. Joining all three to the server would multiply the
// rows: 2 tools and 3 prompts would be counted as 6 of each. A server without any of them still
// gets a row of zeros.
constexpr std::string_view kCountsSql =
    "SELECT (SELECT COUNT(*) FROM tools WHERE server_id = s.id) AS tools_count,\n"
    "       (SELECT COUNT(*) FROM prompts WHERE server_id = s.id) AS prompts_count,\n"
    "       (SELECT COUNT(*) FROM resources WHERE server_id = s.id) AS resources_count\n"
    "FROM mcp_servers s WHERE s.name = ?1";

// Compact, members by key (nlohmann::json keeps objects sorted); the empty
// text when there is no value or it cannot be written (invalid UTF-8).
std::string stored_json(const std::optional<nlohmann::json>& value) {
  // A missing value is stored as empty text rather than NULL, and parsed_json turns it back into a
  // missing value when the row is read.
  if (!value) return {};
  try {
    return value->dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// The replace methods store a missing text as an empty one, and this undoes it on reading. A text
// that was reported as empty therefore also comes back as missing.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Stored JSON read back: nothing for NULL, the empty text or text that does
// not parse.
std::optional<nlohmann::json> parsed_json(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  auto value = util::parse_json(*text);
  // Text that no longer parses costs the record only this member; the tool or prompt itself is
  // still listed.
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Passes description and schema on as stored: an empty text stays an empty text and the schema is
// not parsed. decode_tool, in contrast, rebuilds the record with both cleaned up.
Result<ToolCatalogEntry> decode_catalog_entry(const Statement& st) {
  ORV_READ(server, read_text_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(description, read_optional_text_column, 2);
  ORV_READ(schema, read_optional_text_column, 3);
  return ToolCatalogEntry{std::move(*server), std::move(*name), std::move(*description),
                          std::move(*schema)};
}

// The indexes follow the column list of kEnabledToolsSql. Only the name has to be there; a NULL
// name makes the whole listing fail.
Result<records::Tool> decode_tool(const Statement& st) {
  ORV_READ(name, read_text_column, 0);
  ORV_READ(description, read_optional_text_column, 1);
  ORV_READ(schema, read_optional_text_column, 2);
  return records::Tool{std::move(*name), non_empty(std::move(*description)), parsed_json(*schema)};
}

Result<records::Prompt> decode_prompt(const Statement& st) {
  ORV_READ(name, read_text_column, 0);
  ORV_READ(description, read_optional_text_column, 1);
  ORV_READ(arguments, read_optional_text_column, 2);
  return records::Prompt{std::move(*name), non_empty(std::move(*description)),
                         parsed_json(*arguments)};
}

// Here the uri is the required column, while the name may be NULL or empty and then comes back as
// missing.
Result<records::Resource> decode_resource(const Statement& st) {
  ORV_READ(uri, read_text_column, 0);
  ORV_READ(name, read_optional_text_column, 1);
  ORV_READ(description, read_optional_text_column, 2);
  ORV_READ(mime_type, read_optional_text_column, 3);
  return records::Resource{std::move(*uri), non_empty(std::move(*name)),
                           non_empty(std::move(*description)), non_empty(std::move(*mime_type))};
}

#undef ORV_READ

// Every row of `sql` with `args` bound, through `decode`; all or nothing.
template <class Decode, class... Args>
auto list_rows(Connection& c, std::string_view sql, Decode&& decode, const Args&... args)
    -> decltype(collect_rows(std::declval<Statement&>(), decode)) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  // The arguments are bound in the order given, so the first one fills ?1. A failed bind returns
  // before any row is read.
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  return collect_rows(*st, decode);
}

// The statement stepped onto its first row: true with one, false with none.
template <class... Args>
Result<bool> first_row(Statement& st, const Args&... args) {
  // The caller keeps the statement and reads the columns while it stands on this row, so it must
  // not step it again before it has finished.
  if (auto b = st.bind_all(args...); !b) return fail(b.error());
  return st.step();
}

// The items of `items` whose key was not met before, in order: a server that
// reports a name twice still gets its catalogue, with the first of them.
template <class T, class Key>
std::vector<const T*> first_of_each(std::span<const T> items, Key&& key) {
  // `seen` holds views, so `key` must return a view into the item itself, not into a temporary.
  // The returned pointers refer to the caller's items and are valid only as long as those are.
  std::unordered_set<std::string_view> seen;
  std::vector<const T*> out;
  out.reserve(items.size());
  // insert reports whether the key was new, so for the names a, b, a the pointers to the first a
  // and to b are kept.
  for (const T& item : items)
    if (seen.insert(key(item)).second) out.push_back(&item);
  return out;
}

}  // namespace

// Compares the stored names with the reported ones instead of clearing the table, because deleting
// a row would lose what the person set on that tool. With a and b stored and b and c reported, a
// is deleted, b is updated in place and c is added. An empty report deletes all tools of the
// server.
Status Database::replace_server_tools(std::int64_t server_id,
                                      std::span<const records::Tool> tools) {
  // The return type is spelled out because deduction would return a copy of the name, and
  // first_of_each would then keep a view into a temporary.
  const auto reported =
      first_of_each(tools, [](const records::Tool& t) -> std::string_view { return t.name; });
  return with([&](Connection& c) {
    // The stored names are read inside the write transaction, so the comparison and the changes
    // that follow from it work on the same state.
    return in_write_transaction<void>(c, [&](Connection& c) -> Status {
      auto stored = list_rows(c, kServerToolNamesSql, decode_text_row, server_id);
      if (!stored) return fail(stored.error());
      // These are views into the reported records, which outlive the transaction.
      std::unordered_set<std::string_view> names;
      for (const auto* t : reported) names.insert(t->name);
      for (const auto& name : *stored) {
        if (names.contains(name)) continue;
        if (auto n = c.execute(kDeleteToolSql, server_id, name); !n) return fail(n.error());
      }
      // The upsert's ON CONFLICT(server_id, name) needs a unique index on that pair; without one
      // SQLite refuses the statement. A tool without a description is stored with an empty one.
      for (const auto* t : reported) {
        auto n = c.execute(kUpsertToolSql, server_id, t->name, t->description.value_or(""),
                           stored_json(t->input_schema));
        if (!n) return fail(n.error());
      }
      return {};
    });
  });
}

// Unlike tools, prompts are deleted and inserted again, so a column that the INSERT does not name
// falls back to its default on each call. An empty report leaves the server without prompts.
Status Database::replace_server_prompts(std::int64_t server_id,
                                        std::span<const records::Prompt> prompts) {
  const auto reported =
      first_of_each(prompts, [](const records::Prompt& p) -> std::string_view { return p.name; });
  return with([&](Connection& c) {
    return in_write_transaction<void>(c, [&](Connection& c) -> Status {
      // The delete shares the transaction with the inserts, so other connections do not see the
      // server with its prompts gone and the new ones not yet there.
      if (auto n = c.execute("DELETE FROM prompts WHERE server_id = ?1", server_id); !n)
        return fail(n.error());
      for (const auto* p : reported) {
        auto n = c.execute(kInsertPromptSql, server_id, p->name, p->description.value_or(""),
                           stored_json(p->arguments));
        if (!n) return fail(n.error());
      }
      return {};
    });
  });
}

Status Database::replace_server_resources(std::int64_t server_id,
                                          std::span<const records::Resource> resources) {
  // A resource is identified by its uri, not its name: two entries with one name and different
  // uris are both kept, while a repeated uri keeps its first entry.
  const auto reported = first_of_each(
      resources, [](const records::Resource& r) -> std::string_view { return r.uri; });
  return with([&](Connection& c) {
    return in_write_transaction<void>(c, [&](Connection& c) -> Status {
      if (auto n = c.execute("DELETE FROM resources WHERE server_id = ?1", server_id); !n)
        return fail(n.error());
      for (const auto* r : reported) {
        // Missing texts are stored as empty ones, which decode_resource turns back into missing
        // values.
        auto n = c.execute(kInsertResourceSql, server_id, r->uri, r->name.value_or(""),
                           r->description.value_or(""), r->mime_type.value_or(""));
        if (!n) return fail(n.error());
      }
      return {};
    });
  });
}

// An unknown server gives an empty list, the same as a server without tools; only a database or
// decoding problem is an error.
Result<std::vector<ToolCatalogEntry>> Database::list_server_tools(std::string_view server_name) {
  return with([&](Connection& c) { return list_rows(c, kServerToolEntriesSql, decode_catalog_entry, server_name); });
}

Result<std::vector<ToolCatalogEntry>> Database::list_all_tools() {
  return with([&](Connection& c) { return list_rows(c, kAllToolEntriesSql, decode_catalog_entry); });
}

Result<std::vector<ToolCatalogEntry>> Database::search_tools(std::string_view query) {
  // The query may stand anywhere in the name or the description: "cast" becomes "%cast%" and finds
  // "forecast". An empty query matches every tool, and % or _ inside the query keep their LIKE
  // meaning, so "a_b" also finds "axb".
  const std::string pattern = "%" + std::string(query) + "%";
  return with([&](Connection& c) { return list_rows(c, kSearchToolEntriesSql, decode_catalog_entry, pattern); });
}

namespace {

// A text column as a view, with the error read_text_column gives for a
// column it refuses (so a visit fails where the lists fail, and alike).
Result<std::string_view> text_view(const Statement& st, int column) {
  // The view avoids a copy on the usual path. Only when it is refused is the column read again
  // through read_text_column, to obtain that function's error.
  auto text = st.read_text_view(column);
  if (text) return *text;
  auto refused = read_text_column(st, column);
  // Should the second read succeed after all, the error of the first one is returned, so a refused
  // view does not turn into a success.
  return fail(refused ? text.error() : std::move(refused).error());
}

Result<std::optional<std::string_view>> optional_text_view(const Statement& st, int column) {
  // NULL is answered before text_view sees the column, so a missing description or schema is an
  // absent value and not an error.
  if (st.column_is_null(column)) return std::optional<std::string_view>();
  auto text = text_view(st, column);
  if (!text) return fail(text.error());
  return std::optional<std::string_view>(*text);
}

}  // namespace

// Hands over one row at a time without building a list. `visit` runs while the statement is still
// open on its row, and rows may already have been delivered when a later one fails, so a caller
// cannot treat an error as if nothing had been visited.
Status Database::visit_catalog_tools(std::optional<std::string_view> server_name,
                                     std::optional<std::string_view> query,
                                     const std::function<Status(const ToolCatalogView&)>& visit) {
  return with([&](Connection& c) -> Status {
    // When both filters are given, the server name wins and the query is ignored. The binding
    // below tests them in the same order; the two must stay in step, or a value would be bound to
    // the wrong statement.
    auto st = server_name ? c.prepare(kServerToolEntriesSql)
              : query     ? c.prepare(kSearchToolEntriesSql)
                          : c.prepare(kAllToolEntriesSql);
    if (!st) return fail(st.error());
    if (server_name) {
      if (auto b = st->bind(1, *server_name); !b) return fail(b.error());
    } else if (query) {
      if (auto b = st->bind(1, "%" + std::string(*query) + "%"); !b) return fail(b.error());
    }
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) return {};
      auto server = text_view(*st, 0);
      if (!server) return fail(server.error());
      auto name = text_view(*st, 1);
      if (!name) return fail(name.error());
      auto description = optional_text_view(*st, 2);
      if (!description) return fail(description.error());
      auto schema = optional_text_view(*st, 3);
      if (!schema) return fail(schema.error());
      // The views point into the statement's current row and end with the next step, so a visitor
      // must copy what it wants to keep. A failure it returns stops the walk and becomes the
      // result.
      if (auto done = visit(ToolCatalogView{*server, *name, *description, *schema}); !done) return done;
    }
  });
}

// Only a stored 0 hides a tool: NULL in `enabled` counts as switched on. Names and schemas come
// back as records, with empty texts and unreadable schemas turned into missing values.
Result<std::vector<records::Tool>> Database::list_enabled_server_tools(
    std::string_view server_name) {
  return with(
      [&](Connection& c) { return list_rows(c, kEnabledToolsSql, decode_tool, server_name); });
}

Result<std::vector<records::Prompt>> Database::list_server_prompts(std::string_view server_name) {
  return with([&](Connection& c) { return list_rows(c, kPromptsSql, decode_prompt, server_name); });
}

Result<std::vector<records::Resource>> Database::list_server_resources(
    std::string_view server_name) {
  return with(
      [&](Connection& c) { return list_rows(c, kResourcesSql, decode_resource, server_name); });
}

// A name that no server offers is a good result holding nothing, distinct from an error. If
// servers "beta" and "alpha" both have the tool, "alpha" answers, so the choice does not depend on
// which one was stored first.
Result<std::optional<ToolProviderRow>> Database::find_tool(std::string_view tool_name) {
  return with([&](Connection& c) -> Result<std::optional<ToolProviderRow>> {
    auto st = c.prepare(kFindToolSql);
    if (!st) return fail(st.error());
    auto row = first_row(*st, tool_name);
    if (!row) return fail(row.error());
    if (!*row) return std::nullopt;
    auto server = read_text_column(*st, 0);
    if (!server) return fail(server.error());
    auto description = read_optional_text_column(*st, 1);
    if (!description) return fail(description.error());
    auto schema = read_optional_text_column(*st, 2);
    if (!schema) return fail(schema.error());
    // Description and schema are passed on as stored, so an empty text here can stand for one that
    // was not reported.
    return ToolProviderRow{std::move(*server), std::move(*description), std::move(*schema)};
  });
}

namespace {

// A tool's stored input schema as `Read` reads the column (a NULL is an
// error for read_text_column, nothing for read_optional_text_column);
// nothing for an unknown tool.
template <auto Read>
auto stored_input_schema(Connection& c, std::string_view server_name, std::string_view tool_name)
    -> Result<std::optional<typename decltype(Read(std::declval<const Statement&>(), 0))::value_type>> {
  auto st = c.cached(kInputSchemaSql);
  if (!st) return fail(st.error());
  auto row = first_row(*st, server_name, tool_name);
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  auto text = Read(*st, 0);
  if (!text) return fail(text.error());
  // With read_optional_text_column the value is itself optional, which gives two levels: the outer
  // one is empty for an unknown tool, the inner one for a NULL schema. Callers have to test both.
  return *std::move(text);
}

}  // namespace

// An unknown tool and a schema that does not parse both give nothing, while a NULL in the column
// is an error here. get_tool_input_schema_text treats that NULL as nothing.
Result<std::optional<nlohmann::json>> Database::get_tool_input_schema(std::string_view server_name,
                                                                      std::string_view tool_name) {
  return with([&](Connection& c) -> Result<std::optional<nlohmann::json>> {
    auto text = stored_input_schema<&read_text_column>(c, server_name, tool_name);
    if (!text) return fail(text.error());
    if (!*text) return std::nullopt;
    auto value = util::parse_json(**text);
    if (!value) return std::nullopt;
    return std::optional<nlohmann::json>(std::move(*value));
  });
}

Result<std::optional<std::string>> Database::get_tool_input_schema_text(std::string_view server_name,
                                                                        std::string_view tool_name) {
  return with([&](Connection& c) -> Result<std::optional<std::string>> {
    auto text = stored_input_schema<&read_optional_text_column>(c, server_name, tool_name);
    if (!text) return fail(text.error());
    // The tests go from the outside in: no such tool, a NULL schema, then text that is not JSON.
    // The parsed value is used only for this check, and the caller gets the stored text unchanged.
    if (!*text || !**text || !util::parse_json(***text)) return std::nullopt;
    return **text;
  });
}

// Nothing means either that the tool is unknown or that it has no time-out of its own; the result
// does not tell the two apart. A stored time-out survives discovery, because the tool upsert does
// not write that column.
Result<std::optional<std::int64_t>> Database::get_tool_timeout(std::string_view server_name,
                                                               std::string_view tool_name) {
  return with([&](Connection& c) -> Result<std::optional<std::int64_t>> {
    auto st = c.cached(kTimeoutSql);
    if (!st) return fail(st.error());
    auto row = first_row(*st, server_name, tool_name);
    if (!row) return fail(row.error());
    if (!*row) return std::nullopt;
    return st->read_optional_int(0);
  });
}

Result<CapabilityCounts> Database::server_capability_counts(std::string_view server_name) {
  return with([&](Connection& c) -> Result<CapabilityCounts> {
    auto st = c.prepare(kCountsSql);
    if (!st) return fail(st.error());
    auto row = first_row(*st, server_name);
    if (!row) return fail(row.error());
    // An unknown server is answered with default counts and not with an error, so this call cannot
    // be used to test whether a server is registered.
    if (!*row) return CapabilityCounts{};
    CapabilityCounts out;
    // Each column index is paired with the field it fills, in the order of the subqueries in
    // kCountsSql. A new count needs a column there and a pair here.
    for (auto [column, field] : {std::pair{0, &CapabilityCounts::tools_count},
                                 std::pair{1, &CapabilityCounts::prompts_count},
                                 std::pair{2, &CapabilityCounts::resources_count}}) {
      auto n = read_integer_column(*st, column);
      if (!n) return fail(n.error());
      out.*field = *n;
    }
    return out;
  });
}

}  // namespace orv::db
