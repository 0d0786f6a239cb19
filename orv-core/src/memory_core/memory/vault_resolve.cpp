// Vault rules to one selection statement, the statement run with the
// vault's exceptions applied, and the preview counts of the result.
#include "memory/vault_resolve.h"

#include <fmt/format.h>

#include <unordered_set>

#include "db/database.h"
#include "db/sqlite_names.h"
#include "memory/scope_clauses.h"
#include "memory/vault_host_condition.h"
#include "memory/vaults.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::vaults {

namespace {

// Builds one SELECT from a vault's rules, runs it, adjusts the rows by the vault's overrides, and
// counts what is left. selection_plan appends one clause per active rule and keeps the text and
// its parameters in step; run_selection executes that plan and then the override query inside one
// `with` callback. resolve chains the two, and preview adds the lookup by name and the counts,
// which preview_value renders as JSON. This constant repeats the live-chunk test, so an "include"
// bypasses the rules but cannot bring back an archived or invalidated chunk.
constexpr std::string_view kIncludeSql =
    "SELECT id, path, scope, chunk_tag, text, created_at, project_id FROM memory_chunks "
    "WHERE id = ?1 AND archived = 0 AND invalid_at IS NULL";

constexpr std::string_view kOverridesSql =
    "SELECT chunk_id, action FROM memory_vault_overrides WHERE vault_id = ?1";

// Parts go in verbatim and an empty list gives "", which would leave "AND ()" in the statement;
// selection_plan therefore leaves out a clause with no terms.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// SQLite's UPPER() folds ASCII letters only; the bound tag must fold alike.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

}  // namespace

std::vector<std::string> normalise_hosts(std::span<const std::string> hosts) {
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (const std::string& entry : hosts) {
    std::string_view host = util::trim(entry);
    while (host.starts_with("www.")) host.remove_prefix(4);
    if (host.empty()) continue;
    out.push_back(util::to_lower(host));
  }
  return out;
}

SelectionPlan selection_plan(const VaultRules& rules, std::int64_t vault_id) {
  SelectionPlan plan;
  plan.vault_id = vault_id;
  plan.sql.reserve(kSelectionBase.size() * 2);
  plan.sql = kSelectionBase;
  // Shared by all clauses and by the helpers that bind scopes and hosts. A value is pushed before
  // its number is taken from params.size(), so ?N is the Nth entry: one scope takes ?1, the next
  // tag ?2.
  auto& params = plan.params;

  // The parentheses matter: AND binds tighter than OR, so without them a second scope would also
  // admit archived chunks.
  if (!rules.scopes.empty())
    plan.sql += " AND (" + join(scope_prefix_clauses(rules.scopes, params), " OR ") + ")";

  // One import scope lifts the import exclusion for the whole statement; with both in force, that
  // scope could match nothing.
  bool names_imports = false;
  for (const std::string& scope : rules.scopes)
    if (util::trim(scope).starts_with("import")) names_imports = true;
  if (!rules.include_imports && !names_imports) plan.sql += " AND scope NOT LIKE 'import:%'";

  if (!rules.tags.empty()) {
    std::vector<std::string> marks;
    for (const std::string& tag : rules.tags) {
      // A blank tag binds "", which COALESCE makes equal to both a NULL tag and an empty one.
      params.push_back(ascii_upper(util::trim(tag)));
      marks.push_back(fmt::format("?{}", params.size()));
    }
    plan.sql += " AND UPPER(COALESCE(chunk_tag,'')) IN (" + join(marks, ",") + ")";
  }

  if (rules.project) {
    params.push_back(*rules.project);
    // Formatted before the pinned scopes push their own values, while params.size() is still the
    // project's number.
    const std::string project_term = fmt::format("project_id = ?{}", params.size());
    // Blank pinned scopes must go: a blank scope becomes the pattern "%", and OR-ed with the
    // project it would admit every project.
    std::vector<std::string> pinned;
    for (const std::string& scope : rules.pinned_scopes)
      if (!util::trim(scope).empty()) pinned.push_back(scope);
    const auto pinned_terms = scope_prefix_clauses(pinned, params);
    if (pinned_terms.empty())
      plan.sql += " AND " + project_term;
    else
      plan.sql += " AND (" + project_term + " OR " + join(pinned_terms, " OR ") + ")";
  }

  // The cutoff is computed when the statement runs, not when the plan is built. A chunk with a
  // NULL created_at fails the comparison, so any limit leaves it out.
  if (rules.since_days && *rules.since_days > 0) {
    params.push_back(fmt::format("-{} days", *rules.since_days));
    plan.sql += fmt::format(" AND created_at >= datetime('now', ?{})", params.size());
  }

  if (const auto hosts = normalise_hosts(rules.hosts); !hosts.empty())
    plan.sql += " AND (" + join(host_condition(hosts, params), " OR ") + ")";
  return plan;
}

// A failed step and the end of the rows both return nothing, so callers cannot tell them apart.
std::optional<VaultChunk> next_chunk_row(db::Statement& cursor) {
  for (;;) {
    auto more = cursor.step();
    if (!more || !*more) return std::nullopt;
    auto id = cursor.read_text(0);
    auto path = cursor.read_text(1);
    auto scope = cursor.read_text(2);
    auto tag = cursor.read_optional_text(3);
    auto text = cursor.read_text(4);
    auto created = cursor.read_optional_text(5);
    auto project = cursor.read_optional_text(6);
    // The optional columns have two layers: the outer one says whether the read worked, the inner
    // one whether the value was NULL. A NULL tag therefore passes and an unreadable one skips the
    // row.
    if (!id || !path || !scope || !tag || !text || !created || !project) continue;
    return VaultChunk{std::move(*id),   std::move(*path),    std::move(*scope),  std::move(*tag),
                      std::move(*text), std::move(*created), std::move(*project)};
  }
}

std::vector<VaultChunk> collect_chunk_rows(db::Statement& cursor) {
  std::vector<VaultChunk> rows;
  while (auto row = next_chunk_row(cursor)) rows.push_back(std::move(*row));
  return rows;
}

std::optional<OverrideRow> next_override_row(db::Statement& cursor) {
  for (;;) {
    auto more = cursor.step();
    if (!more || !*more) return std::nullopt;
    auto chunk_id = cursor.read_text(0);
    auto action = cursor.read_text(1);
    if (!chunk_id || !action) continue;
    return OverrideRow{std::move(*chunk_id), std::move(*action)};
  }
}

std::vector<OverrideRow> collect_override_rows(db::Statement& cursor) {
  std::vector<OverrideRow> rows;
  while (auto row = next_override_row(cursor)) rows.push_back(std::move(*row));
  return rows;
}

Result<std::vector<VaultChunk>> run_selection(db::Database& memory_db, const SelectionPlan& plan) {
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<VaultChunk>> {
    auto st = c.prepare(plan.sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_exact(plan.params); !b) return fail(b.error());
    std::vector<VaultChunk> members = collect_chunk_rows(*st);

    auto ov = c.prepare(kOverridesSql);
    if (!ov) return fail(ov.error());
    if (auto b = ov->bind(1, plan.vault_id); !b) return fail(b.error());
    const std::vector<OverrideRow> overrides = collect_override_rows(*ov);

    std::unordered_set<std::string> excluded;
    // Points into `overrides`, which is const and outlives the loop below.
    std::vector<const std::string*> included;
    for (const OverrideRow& row : overrides) {
      if (row.action == "exclude") excluded.insert(row.chunk_id);
      if (row.action == "include") included.push_back(&row.chunk_id);
    }
    // Runs before `present` is built, so that set holds only the ids that survived.
    if (!excluded.empty())
      std::erase_if(members, [&](const VaultChunk& chunk) { return excluded.contains(chunk.id); });

    std::unordered_set<std::string> present;
    present.reserve(members.size());
    for (const VaultChunk& chunk : members) present.insert(chunk.id);
    for (const std::string* id : included) {
      if (present.contains(*id)) continue;
      auto one = c.cached(kIncludeSql);
      if (!one || !one->bind(1, *id)) continue;
      if (auto chunk = next_chunk_row(*one)) {
        // Recording the id keeps a repeated include from adding the chunk twice.
        present.insert(chunk->id);
        members.push_back(std::move(*chunk));
      }
    }
    return members;
  });
}

Result<std::vector<VaultChunk>> resolve(db::Database& memory_db, const Vault& vault) {
  return run_selection(memory_db, selection_plan(vault.rules, vault.id));
}

VaultPreview preview_of(const Vault& vault, std::span<const VaultChunk> chunks,
                        std::uint64_t include_overrides, std::uint64_t exclude_overrides) {
  VaultPreview out;
  out.vault = vault.name;
  out.total = chunks.size();
  out.include_overrides = include_overrides;
  out.exclude_overrides = exclude_overrides;
  out.ids.reserve(chunks.size());
  std::uint64_t stamped = 0;
  for (const VaultChunk& chunk : chunks) {
    ++out.by_scope[chunk.scope];
    // Only a NULL tag is counted as "(untagged)"; an empty one keeps its own "" key, and tags
    // differing in case are counted apart.
    ++out.by_tag[chunk.chunk_tag.value_or("(untagged)")];
    out.ids.push_back(chunk.id);
    // Compares two optionals. The rule's side holds a value here, so a chunk without a project
    // never counts.
    if (vault.rules.project && chunk.project_id == vault.rules.project) ++stamped;
  }
  if (vault.rules.project)
    out.project_leg = ProjectLeg{stamped, out.total > stamped ? out.total - stamped : 0};
  return out;
}

Result<VaultPreview> preview(db::Database& memory_db, std::string_view name) {
  auto vault = get_by_name(memory_db, name);
  if (!vault) return fail(vault.error());
  auto chunks = resolve(memory_db, *vault);
  if (!chunks) return fail(chunks.error());
  // Counts override rows, not their effect: an include of an archived chunk is counted though it
  // adds nothing to the total.
  const auto counts = override_counts(memory_db, vault->id);
  return preview_of(*vault, *chunks, static_cast<std::uint64_t>(counts.included),
                    static_cast<std::uint64_t>(counts.excluded));
}

nlohmann::json preview_value(const VaultPreview& preview) {
  nlohmann::json out = nlohmann::json::object();
  out["vault"] = preview.vault;
  out["total"] = preview.total;
  out["by_scope"] = preview.by_scope;
  out["by_tag"] = preview.by_tag;
  out["include_overrides"] = preview.include_overrides;
  out["exclude_overrides"] = preview.exclude_overrides;
  out["project_leg"] = preview.project_leg
                           ? nlohmann::json{{"stamped", preview.project_leg->stamped},
                                            {"pinned", preview.project_leg->pinned}}
                           : nlohmann::json(nullptr);
  out["ids"] = preview.ids;
  return out;
}

}  // namespace orv::memory::vaults
