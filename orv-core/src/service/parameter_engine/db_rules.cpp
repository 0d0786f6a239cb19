// Loading the stored parameter rules of one server into an engine. Failures
// are absorbed: the engine keeps what it can and the caller goes on.
#include <fmt/format.h>

#include <cstdio>

#include "db/database.h"
#include "parameter_engine/engine.h"
#include "util/env.h"

namespace orv::parameter_engine {
namespace {

void trace(const std::string& line) {
  // Printed through %s, so percent signs in server names or errors are not read as format
  // directives.
  if (env::get("DEBUG")) std::fprintf(stderr, "%s\n", line.c_str());
}

// Inserts each readable row; the others are traced with `failed`.
void insert_rows(ParameterEngine& engine, const std::vector<std::string>& rows,
                 std::string_view failed) {
  const project::Root root = engine.root();
  for (const auto& text : rows) {
    auto rule = ParameterRule::from_json(text);
    if (!rule) {
      trace(fmt::format("{}{}", failed, rule.error().message()));
      continue;
    }
    // Fields whose default cannot be opened are reported, but the rule is still inserted.
    for (const auto& field : open_secret_defaults(*rule, root)) {
      trace(
          fmt::format("⚠️ The stored default of '{}' of {} cannot be decrypted; it is not used",
                      field, rule->tool_signature));
    }
    // The key is copied out first, because the same call moves the rule that holds it. A later row
    // with the same signature replaces an earlier one.
    std::string signature = rule->tool_signature;
    engine.rules.insert_or_assign(std::move(signature), *std::move(rule));
  }
}

}  // namespace

void ParameterEngine::load_db_rules(db::Database& db, std::string_view server) {
  trace(fmt::format("🔄 Loading rules from database for server '{}'", server));
  trace(fmt::format("🔄 Current rules count before database load: {}", rules.size()));
  const std::size_t before = rules.size();
  // The separator keeps a name from matching a longer one: loading for db does not clear
  // db2::query.
  const std::string prefix = fmt::format("{}::", server);
  std::erase_if(rules, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  trace(fmt::format("🧹 Cleared existing rules for server '{}', remaining rules: {}", server,
                    rules.size()));

  auto rows = db.load_parameter_rules_for_server(server);
  // An empty result is a success too: it ends here with no rule for the server and without the
  // fallback.
  if (rows) {
    trace(fmt::format("📊 Database returned {} rules for server '{}'", rows->size(), server));
    insert_rows(*this, *rows, "❌ [load_rules_from_database] Failed to parse rule from database: ");
    trace(fmt::format("✅ KISS Phase 2: Database rules loaded for '{}': {}", server, rules.size()));
    return;
  }
  const std::string e = rows.error().chain();
  trace(fmt::format("⚠️ Database loading failed for '{}': {}", server, e));
  trace(fmt::format("🚨 [ERROR] Database loading failed for server '{}': {}", server, e));
  trace(fmt::format("🔄 Falling back to JSON rules for server '{}'", server));
  // Unlike the trace lines, this one is printed whether or not DEBUG is set.
  std::fprintf(stderr, "🚨 [CRITICAL] Database error details: %s\n", e.c_str());
  // before counts the rules of all servers as they were on entry, so the full load below runs just
  // for an engine that started empty.
  if (before != 0) {
    trace(fmt::format("🔄 Preserving {} existing rules", before));
    return;
  }
  trace("⚠️ Database loading failed, using all rules fallback");
  trace("🔄 KISS Phase 2: Loading all rules from database");
  // Brings in the rules of other servers as well, not just those of the one asked for.
  auto all = db.load_parameter_rules();
  if (all) {
    trace(fmt::format("📊 Database returned {} total rules", all->size()));
    insert_rows(*this, *all, "⚠️ Failed to parse rule from database: ");
    trace(fmt::format("✅ KISS Phase 2: All database rules loaded: {}", rules.size()));
    return;
  }
  trace(fmt::format("⚠️ Database loading failed: {}", all.error().chain()));
  trace("🔄 Falling back to JSON rules");
  trace("❌ Critical: Database completely inaccessible");
  // Both queries failed and the engine was empty on entry, so the count is 0 here. The function
  // returns nothing, so the caller is not told of the failure.
  trace(fmt::format("🔄 Preserving {} existing rules", rules.size()));
}

}  // namespace orv::parameter_engine
