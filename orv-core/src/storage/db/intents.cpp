// The routing data of intent_mappings and intent_embeddings: a server's
// generated phrases kept in step with its tools, the load-skill triggers,
// and the embeddings the semantic router compares against.
#include "db/intents.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/one_row.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "db/trigger_skill_sql.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

// The rank of the phrases generated from a server's tools; written into the
// prune statement as digits, bound everywhere else.
constexpr std::int64_t kGeneratedIntentPriority = 40;

// IS NOT treats NULL as an ordinary value, so a row that yields no skill name also counts as
// taken. With <> such a row would drop out of the count.
constexpr std::string_view kKeywordTakenSql =
    "SELECT COUNT(*) FROM intent_mappings WHERE keyword = ?1 AND " ORV_ROUTE_SKILL_NAME_SQL
    " IS NOT ?2";
// Here a plain = is used, so triggers that yield no skill name are left in place.
constexpr std::string_view kDeleteSkillTriggersSql =
    "DELETE FROM intent_mappings WHERE tool_name = 'qc_load_skill' AND " ORV_ROUTE_SKILL_NAME_SQL
    " = ?1";


// COALESCE turns missing parameters into empty text, which the strict text read accepts and
// skill_name_of turns into an empty name. Rows at priority 80 or above are not listed.
constexpr std::string_view kSkillTriggersSql =
    "SELECT keyword, COALESCE(tool_parameters, ''), priority FROM intent_mappings WHERE tool_name "
    "= 'qc_load_skill' AND priority < 80";
// A phrase that breaks a uniqueness rule is skipped without an error and counts as 0 rows, so the
// mapping already stored wins.
constexpr std::string_view kInsertGeneratedSql =
    "INSERT OR IGNORE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES (?1, "
    "?2, ?3, ?4)";
// Asks the schema table, because a join that names a missing mcp_servers table could not even be
// prepared.
constexpr std::string_view kServersTableProbeSql =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'mcp_servers'";
// The LEFT JOIN keeps embeddings whose server has no row, and the NULL tests let them through, as
// they do a server whose active is NULL. An active of 0 drops the row. The columns are read by the
// same function as those of kIntentEmbeddingsSql, so the two lists must agree.
constexpr std::string_view kActiveServerEmbeddingsSql =
    "SELECT ie.server_name, ie.tool_name, ie.source_text, ie.embedding FROM intent_embeddings ie\n"
    "LEFT JOIN mcp_servers ms ON ie.server_name = ms.name\n"
    "WHERE (ms.active = 1 OR ms.active IS NULL OR ms.name IS NULL)";

// Gives an empty name for text that is not JSON, for JSON that is not an object, and for a
// skill_name that is missing or not a string, so one odd row does not fail the listing.
std::string skill_name_of(std::string_view parameters) {
  auto parsed = util::parse_json(parameters);
  if (!parsed || !parsed->is_object()) return {};
  auto it = parsed->find("skill_name");
  if (it == parsed->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A column of the wrong type is an error here, unlike parameters that do not parse.
Result<SkillTriggerRow> decode_skill_trigger(const Statement& st) {
  auto keyword = read_text_column(st, 0);
  if (!keyword) return fail(keyword.error());
  auto parameters = read_text_column(st, 1);
  if (!parameters) return fail(parameters.error());
  auto priority = read_small_integer_column(st, 2);
  if (!priority) return fail(priority.error());
  return SkillTriggerRow{std::move(*keyword), skill_name_of(*parameters), *priority};
}

// The embeddings of active or unregistered servers; without a server table
// there is nothing to filter by, and a failed probe reads the same way.
std::string_view embeddings_sql(Connection& c) {
  auto has_servers = c.query_exists(kServersTableProbeSql);
  return has_servers && *has_servers ? kActiveServerEmbeddingsSql : kIntentEmbeddingsSql;
}

// Visits the rows one at a time without collecting them. The same float buffer serves each row, so
// a visitor that keeps a row must copy it, as load_intent_embeddings does with owned. When a later
// row fails, the earlier ones have already been visited.
Status walk_embeddings(Connection& c, const std::function<void(const IntentEmbeddingView&)>& visit) {
  auto st = c.prepare(embeddings_sql(c));
  if (!st) return fail(st.error());
  std::vector<float> floats;
  // A lambda of its own, so that its three ways out, the end of the rows, a failed step and a
  // failed read, all pass the reset below.
  auto walk = [&]() -> Status {
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) return {};
      auto row = read_intent_embedding(*st, floats);
      if (!row) return fail(std::move(row).error());
      visit(*row);
    }
  };
  auto out = walk();
  (void)st->reset();
  return out;
}

}  // namespace

// Prunes the generated phrases of tools the server no longer has, then offers four phrases for
// each current tool. Server "git" with tool "status" gives "git status", "git-status",
// "git.status" and "/git status". The result counts only new rows: 4 on a first run with no
// clashes, 0 when run again unchanged.
Result<std::int64_t> Database::regenerate_intent_mappings(std::string_view server_name) {
  return with([&](Connection& c) {
    // One transaction: a failure leaves the old phrases, and no other
    // process routes through a half-pruned, half-filled set.
    return in_write_transaction<std::int64_t>(c, [&](Connection& c) -> Result<std::int64_t> {
      auto server_id = first_row_as(
          c, "SELECT id FROM mcp_servers WHERE name = ?1",
          [](const Statement& st) { return read_integer_column(st, 0); }, server_name);
      if (!server_id) return fail(server_id.error());
      // An unknown server ends the work before the prune, so mappings stored under that name stay
      // as they are.
      if (!*server_id) return 0;
      const std::int64_t id = **server_id;

      auto st = c.prepare(kServerToolNamesSql);
      if (!st) return fail(st.error());
      if (auto b = st->bind(1, id); !b) return fail(b.error());
      auto tools = collect_rows(*st, decode_text_row);
      if (!tools) return fail(tools.error());
      // Lets go of the finished select before the writes start; the names are already held in
      // tools.
      st = Statement();

      // Only rows at the generated priority are pruned, so this server's mappings at other
      // priorities survive even when their tool is gone.
      auto pruned = c.execute(
          fmt::format("DELETE FROM intent_mappings WHERE server_name = ?1 AND priority = {} AND "
                      "tool_name IS NOT NULL AND tool_name NOT IN (SELECT name FROM tools WHERE "
                      "server_id = ?2)",
                      kGeneratedIntentPriority),
          server_name, id);
      if (!pruned) return fail(pruned.error());

      const std::string server(server_name);
      std::int64_t inserted = 0;
      for (const auto& tool : *tools) {
        const std::array<std::string, 4> phrases = {server + " " + tool, server + "-" + tool,
                                                    server + "." + tool, "/" + server + " " + tool};
        for (const auto& phrase : phrases) {
          auto n = c.execute(kInsertGeneratedSql, phrase, server, tool, kGeneratedIntentPriority);
          if (!n) return fail(n.error());
          // Adds 1 for a stored phrase and 0 for an ignored one.
          inserted += *n;
        }
      }
      return inserted;
    });
  });
}

// A keyword held only by this same skill is not taken, so a skill can register its own triggers
// again.
Result<bool> Database::intent_keyword_taken(std::string_view keyword, std::string_view skill_name) {
  return with([&](Connection& c) -> Result<bool> {
    auto n = c.query_int(kKeywordTakenSql, keyword, skill_name);
    if (!n) return fail(n.error());
    return *n > 0;
  });
}

Result<std::vector<SkillTriggerRow>> Database::list_skill_intent_keywords() {
  return with([](Connection& c) -> Result<std::vector<SkillTriggerRow>> {
    auto st = c.prepare(kSkillTriggersSql);
    if (!st) return fail(st.error());
    return collect_rows(*st, decode_skill_trigger);
  });
}

// Returns the number of triggers removed, 0 when the skill had none.
Result<std::int64_t> Database::delete_skill_intent_mappings(std::string_view skill_name) {
  return with([&](Connection& c) { return c.execute(kDeleteSkillTriggersSql, skill_name); });
}

// Counts the whole table, including rows of inactive servers, so it can exceed the number of rows
// load_intent_embeddings returns.
Result<std::int64_t> Database::count_intent_embeddings() {
  return with([](Connection& c) { return c.query_int("SELECT COUNT(*) FROM intent_embeddings"); });
}

// Returns either all the rows or an error; rows gathered before a failure are dropped.
Result<std::vector<IntentEmbedding>> Database::load_intent_embeddings() {
  return with([](Connection& c) -> Result<std::vector<IntentEmbedding>> {
    std::vector<IntentEmbedding> rows;
    auto walked = walk_embeddings(c, [&](const IntentEmbeddingView& row) { rows.push_back(owned(row)); });
    if (!walked) return fail(walked.error());
    return rows;
  });
}

// The visitor runs inside with, so the database stays held for the whole scan and slow work there
// delays other callers.
Status scan_intent_embeddings(Database& db, const std::function<void(const IntentEmbeddingView&)>& visit) {
  return db.with([&](Connection& c) { return walk_embeddings(c, visit); });
}

}  // namespace orv::db
