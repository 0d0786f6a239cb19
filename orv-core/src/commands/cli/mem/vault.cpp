// The sub-commands of `mem vault` and their printed forms.
#include "cli/mem/vault.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/json_record.h"
#include "db/database.h"
#include "memory/vault_resolve.h"
#include "memory/vault_store.h"
#include "memory/vaults.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace vaults = memory::vaults;
namespace sub = cmd::mem_vault_cmd;
using nlohmann::ordered_json;

// Trims before testing for emptiness, so an entry of blanks is dropped like an empty one. Order
// and duplicates are kept: {" web ", "", "web"} gives {"web", "web"}.
std::vector<std::string> cleaned(const std::vector<std::string>& entries, bool lower) {
  std::vector<std::string> out;
  for (const std::string& entry : entries) {
    const std::string_view trimmed = util::trim(entry);
    if (trimmed.empty()) continue;
    out.push_back(lower ? util::to_lower(trimmed) : std::string(trimmed));
  }
  return out;
}

// ordered_json prints keys in the order they are assigned, so these lines fix the record's layout.
// A plain nlohmann::json would sort them and put "created_at" first.
ordered_json vault_record(const vaults::Vault& vault) {
  ordered_json record;
  record["id"] = vault.id;
  record["name"] = vault.name;
  record["rules"] = config::json_record::to_json(vault.rules);
  record["created_at"] = vault.created_at;
  return record;
}

// {"ok":true,"vault":{…}}: both keys already in byte order.
std::string vault_answer(const vaults::Vault& vault) {
  ordered_json answer;
  answer["ok"] = true;
  answer["vault"] = vault_record(vault);
  return answer.dump() + "\n";
}

// The whole JSON answer of include, exclude and clear-override, which have nothing to report but
// success.
const std::string kOk = "{\"ok\":true}\n";

// The run overloads, one for each sub-command, share one contract: do the vault operation, pass
// its error on unchanged, then return either JSON or text ending in a line end. The overload is
// picked by the type of the parsed command.
Result<std::string> run(db::Database& db, const sub::Create& c) {
  auto vault = vaults::create(db, c.name, vault_rules_from_args(c));
  if (!vault) return fail(std::move(vault.error()));
  if (c.json) return vault_answer(*vault);
  return fmt::format("created vault '{}' \u2014 preview with: mem vault preview '{}'\n",
                     vault->name, vault->name);
}

// The stored rules are not read here: the set built from the options is handed over whole. An
// update giving only tags therefore passes empty scopes along with them.
Result<std::string> run(db::Database& db, const sub::Update& c) {
  auto vault = vaults::update_rules(db, c.name, vault_rules_from_args(c));
  if (!vault) return fail(std::move(vault.error()));
  if (c.json) return vault_answer(*vault);
  return fmt::format("updated vault '{}' rules (overrides kept)\n", vault->name);
}

Result<std::string> run(db::Database& db, const sub::List& c) {
  auto list = vaults::list_vaults(db);
  if (!list) return fail(std::move(list.error()));
  if (c.json) {
    ordered_json answer;
    answer["ok"] = true;
    // Set before the loop so that no vaults gives "vaults":[]; without it the key would be
    // missing.
    answer["vaults"] = ordered_json::array();
    for (const vaults::Vault& v : *list) answer["vaults"].push_back(vault_record(v));
    return answer.dump() + "\n";
  }
  if (list->empty())
    return std::string(
        "no vaults \u2014 create one: mem vault create <name> --scopes web --tags DECISION\n");
  std::string out;
  for (const vaults::Vault& v : *list) {
    // The text is returned only once every vault's rules have been written out, so one failure
    // gives the error instead of a partial list.
    auto rules = vaults::stored_rules_json(v.rules);
    if (!rules) return fail(std::move(rules.error()));
    out += fmt::format("{} \u2014 rules: {}\n", v.name, *rules);
  }
  return out;
}

Result<std::string> run(db::Database& db, const sub::Show& c) {
  auto vault = vaults::get_by_name(db, c.name);
  if (!vault) return fail(std::move(vault.error()));
  if (c.json) return vault_answer(*vault);
  // Uses the display form of the rules, while the list above uses the stored form; the two outputs
  // need not match.
  auto rules = vaults::display_rules_json(vault->rules);
  if (!rules) return fail(std::move(rules.error()));
  return fmt::format("{} (created {})\nrules: {}\n", vault->name, vault->created_at, *rules);
}

// Deleting a vault that does not exist is not an error: the call succeeds and reports
// "removed":false or "no such vault".
Result<std::string> run(db::Database& db, const sub::Delete& c) {
  auto removed = vaults::delete_vault(db, c.name);
  if (!removed) return fail(std::move(removed.error()));
  if (c.json)
    return std::string(*removed > 0 ? "{\"ok\":true,\"removed\":true}\n"
                                    : "{\"ok\":true,\"removed\":false}\n");
  return std::string(*removed > 0 ? "deleted (memory itself untouched)\n" : "no such vault\n");
}

Result<std::string> run(db::Database& db, const sub::Preview& c) {
  auto preview = vaults::preview(db, c.name);
  if (!preview) return fail(std::move(preview.error()));
  // A plain json object sorts its keys, and "ok" already comes before "preview", so the answer
  // starts like the ordered ones.
  if (c.json)
    return nlohmann::json{{"ok", true}, {"preview", vaults::preview_value(*preview)}}.dump() + "\n";
  return preview_text(*preview);
}

// Include, exclude and clear all go through set_override and differ only in its last argument. The
// texts echo the chunk id and name as typed.
Result<std::string> run(db::Database& db, const sub::Include& c) {
  if (auto set = vaults::set_override(db, c.name, c.chunk_id, "include"); !set)
    return fail(std::move(set.error()));
  return c.json ? kOk : fmt::format("included {} in '{}'\n", c.chunk_id, c.name);
}

Result<std::string> run(db::Database& db, const sub::Exclude& c) {
  if (auto set = vaults::set_override(db, c.name, c.chunk_id, "exclude"); !set)
    return fail(std::move(set.error()));
  return c.json ? kOk : fmt::format("excluded {} from '{}'\n", c.chunk_id, c.name);
}

Result<std::string> run(db::Database& db, const sub::ClearOverride& c) {
  // No value in place of "include" or "exclude" takes the exception away, leaving the chunk to the
  // vault's rules.
  if (auto set = vaults::set_override(db, c.name, c.chunk_id, std::nullopt); !set)
    return fail(std::move(set.error()));
  return c.json ? kOk : std::string("override cleared \u2014 rules decide again\n");
}

}  // namespace

// Only hosts are lower-cased, so scopes and tags keep the case they were typed in. The project is
// copied as given, without the trimming that the lists get.
vaults::VaultRules vault_rules_from_args(const sub::Rules& args) {
  vaults::VaultRules rules;
  rules.scopes = cleaned(args.scopes, false);
  rules.tags = cleaned(args.tags, false);
  rules.project = args.project;
  rules.pinned_scopes = cleaned(args.pinned_scopes, false);
  rules.since_days = args.since_days;
  rules.include_imports = args.include_imports;
  rules.hosts = cleaned(args.hosts, true);
  rules.include_profile = args.include_profile;
  return rules;
}

std::string vault_record_json(const vaults::Vault& vault) { return vault_record(vault).dump(); }

// The first line is always there; the others appear only when they have something to say. With 2
// includes and no excludes the last line reads "overrides: +2 / -0", and with neither it is left
// out.
std::string preview_text(const vaults::VaultPreview& p) {
  std::string out = fmt::format("vault '{}': {} member chunk(s)\n", p.vault, p.total);
  // Present only when the preview carries a project leg, which splits its count into stamped
  // chunks and those reached through pinned scopes.
  if (p.project_leg)
    out += fmt::format("  project leg: {} stamped + {} via pinned scopes\n", p.project_leg->stamped,
                       p.project_leg->pinned);
  for (const auto& [scope, count] : p.by_scope)
    out += fmt::format("  scope {}: {}\n", scope, count);
  for (const auto& [tag, count] : p.by_tag) out += fmt::format("  tag {}: {}\n", tag, count);
  if (p.include_overrides + p.exclude_overrides != 0)
    out += fmt::format("  overrides: +{} / -{}\n", p.include_overrides, p.exclude_overrides);
  return out;
}

Result<std::string> vault(const std::filesystem::path& memory_db,
                          const cmd::MemVaultCommand& command) {
  auto opened = db::Database::new_memory(memory_db.string());
  if (!opened) return fail(std::move(opened.error()));
  // The reference stays valid because `opened` owns the database until this function returns,
  // after the visited sub-command has finished.
  db::Database& db = **opened;
  // The generic lambda is compiled for each alternative, so a new sub-command without a run
  // overload fails to build. The explicit return type gives all of them the same result.
  return command.visit([&](const auto& c) -> Result<std::string> { return run(db, c); });
}

}  // namespace orv::cli::mem
