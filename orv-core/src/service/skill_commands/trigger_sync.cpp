// The trigger phrase list, the guarded trigger write and the trigger sync.
#include "skill_commands/trigger_sync.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "db/database.h"
#include "db/intents.h"
#include "skill_commands/folder_helpers.h"
#include "skill_commands/frontmatter.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace {

// A row that is not an automatic trigger: another tool, or a priority of 80
// or more (a NULL priority is no automatic row either, as the reader of the
// automatic rows below leaves it out too).
#define ORV_NOT_AUTOMATIC_SQL "NOT (tool_name IS 'qc_load_skill' AND COALESCE(priority < 80, 0))"

// Makes the inserts below a SELECT of constants that yields one row or none. The check and the
// write are thus one statement, and no other writer can put a curated row in between. ?1 is the
// keyword in both halves.
#define ORV_UNLESS_HELD_SQL \
  " WHERE NOT EXISTS (SELECT 1 FROM intent_mappings WHERE keyword = ?1 AND " ORV_NOT_AUTOMATIC_SQL ")"
constexpr std::string_view kRegisterSql =
    "INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, "
    "execution_type, tool_parameters) SELECT ?1, 'orv-core', 'qc_load_skill', ?2, 'mcp', ?3" ORV_UNLESS_HELD_SQL;
// A table from before `execution_type` was added.
constexpr std::string_view kRegisterWithoutTypeSql =
    "INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, "
    "tool_parameters) SELECT ?1, 'orv-core', 'qc_load_skill', ?2, ?3" ORV_UNLESS_HELD_SQL;
#undef ORV_UNLESS_HELD_SQL
// The same condition without a keyword, so the plan and the guarded insert agree on which rows are
// off limits. IS instead of = matters for a NULL tool_name: the comparison gives 0, not NULL, and
// the row is listed.
constexpr std::string_view kHeldElsewhereSql =
    "SELECT keyword FROM intent_mappings WHERE " ORV_NOT_AUTOMATIC_SQL;
// Deletes an orphan only while it is still automatic.
constexpr std::string_view kDeleteAutomaticSql =
    "DELETE FROM intent_mappings WHERE keyword = ?1 AND tool_name = 'qc_load_skill' AND priority < "
    "80";

#undef ORV_NOT_AUTOMATIC_SQL

// Keywords of the rows that route somewhere the sync does not own.
Result<std::set<std::string>> keywords_held_elsewhere(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::set<std::string>> {
    auto st = c.prepare(kHeldElsewhereSql);
    if (!st) return fail(st.error());
    std::set<std::string> out;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      // A row with a NULL keyword can match no phrase and is passed over.
      if (auto keyword = st->column_optional_text(0)) out.insert(std::move(*keyword));
    }
    return out;
  });
}

// Gives the number of rows deleted: 0 when the row has gone or stopped being automatic since the
// plan was made.
Result<std::int64_t> delete_automatic_trigger(db::Database& db, std::string_view keyword) {
  return db.with([&](db::Connection& c) { return c.execute(kDeleteAutomaticSql, keyword); });
}

// The map's order is part of the result: make_plan walks it to settle which skill gets a shared
// phrase.
struct SkillsOnDisk {
  std::map<std::string, std::vector<std::string>> phrases;  // name → phrases, by name bytes
  std::size_t skipped = 0;                                  // files without a usable name
};

Result<SkillsOnDisk> read_skills_on_disk(const std::filesystem::path& root) {
  auto files = find_skill_md_files(root);
  if (!files) return fail(files.error());
  SkillsOnDisk disk;
  for (const std::filesystem::path& file : *files) {
    auto front = load_frontmatter(file);
    // A file whose front matter does not load is left out without being counted as skipped.
    if (!front) continue;
    const std::optional<std::string> name = front->text("name");
    // Trimming serves only this test; the name is stored untrimmed, and row names are compared
    // with it exactly.
    if (!name || util::trim(*name).empty()) {
      ++disk.skipped;
      continue;
    }
    std::vector<std::string> phrases;
    if (auto items = front->sequence_texts("trigger_phrases")) phrases = trigger_phrase_list(*items);
    // Assignment, not insertion: when two files bear one name, the later one replaces the phrases
    // of the earlier, even with an empty list. A skill without phrases still gets an entry, which
    // marks it as on disk.
    disk.phrases[*name] = std::move(phrases);
  }
  return disk;
}

struct Collision {
  std::string phrase, owner, claimant;
};

struct Plan {
  std::vector<std::string> deletes;
  std::vector<std::pair<std::string, std::string>> inserts;   // keyword, skill
  std::vector<std::pair<std::string, std::string>> reclaims;  // keyword, skill
  std::vector<std::string> kept;
  std::vector<Collision> collisions;
};

// Works on its arguments alone and writes nothing, so a dry run and a real run get the same plan.
// The first loop finds orphan rows, the second gives each phrase an owner and compares that owner
// with the row.
Plan make_plan(const SkillsOnDisk& disk, const std::vector<db::SkillTriggerRow>& rows,
               const std::set<std::string>& held_elsewhere) {
  Plan plan;
  std::map<std::string, std::string> row_skill;  // keyword → skill of its automatic row
  for (const db::SkillTriggerRow& row : rows) {
    // The skill name is empty for a row whose parameters name no skill, such as "not json"; it
    // counts as an orphan too.
    if (row.skill_name.empty() || !disk.phrases.contains(row.skill_name))
      plan.deletes.push_back(row.keyword);
    // Recorded even for a row just marked for deletion. If a skill on disk lists that keyword, it
    // becomes a reclaim rather than an insert, and the keyword stands in both lists.
    row_skill[row.keyword] = row.skill_name;
  }
  std::map<std::string, std::string> claimed;  // phrase → owning skill
  for (const auto& [skill, phrases] : disk.phrases) {
    for (const std::string& phrase : phrases) {
      // The first claim wins, and skills come in name order: with "alpha" and "beta" both listing
      // one phrase, alpha owns it. A skill that lists a phrase twice collides with itself.
      if (auto owner = claimed.find(phrase); owner != claimed.end()) {
        plan.collisions.push_back({phrase, owner->second, skill});
        continue;
      }
      claimed.emplace(phrase, skill);
      const auto row = row_skill.find(phrase);
      if (row == row_skill.end()) {
        if (held_elsewhere.contains(phrase))
          plan.kept.push_back(phrase);
        else
          plan.inserts.emplace_back(phrase, skill);
      } else if (row->second != skill) {
        // A row that already loads this skill needs no entry, so a priority changed to 55, say,
        // survives the sync.
        plan.reclaims.emplace_back(phrase, skill);
      }
    }
  }
  return plan;
}

// Shows what is planned, not what was done: the counts are list sizes, written before any row
// changes. Skipped, kept and collision lines appear only when there is something to tell.
Status report(const TextSink& out, const SkillsOnDisk& disk, std::size_t rows, const Plan& plan) {
  std::string text = fmt::format("skill sync — {} skills on disk, {} auto rows in DB\n",
                                 disk.phrases.size(), rows);
  if (disk.skipped > 0)
    text += fmt::format("  (skipped {} SKILL.md without a 'name' field)\n", disk.skipped);
  text += fmt::format("  → {} insert(s) at priority 40 (new triggers)\n", plan.inserts.size());
  text += fmt::format("  → {} reclaim(s) (keyword now owned by a different skill)\n",
                      plan.reclaims.size());
  text += fmt::format("  → {} delete(s) (orphan auto rows; skill no longer on disk)\n",
                      plan.deletes.size());
  if (!plan.kept.empty())
    text += fmt::format("  → {} kept (keyword already routes elsewhere)\n", plan.kept.size());
  if (!plan.collisions.empty()) {
    text += fmt::format("\n⚠ {} trigger-phrase collision(s) — alphabetically-first skill wins:\n",
                        plan.collisions.size());
    for (const Collision& c : plan.collisions)
      text += fmt::format("  - '{}': owned by '{}', also claimed by '{}'\n", c.phrase, c.owner,
                          c.claimant);
  }
  return out(text);
}

Status report_dry_run(const TextSink& out, const Plan& plan) {
  std::string text;
  if (!plan.deletes.empty()) {
    text += "\nWould delete:\n";
    for (const std::string& keyword : plan.deletes) text += fmt::format("  - {}\n", keyword);
  }
  if (!plan.reclaims.empty()) {
    text += "\nWould reclaim:\n";
    for (const auto& [keyword, skill] : plan.reclaims)
      text += fmt::format("  - '{}' → {}\n", keyword, skill);
  }
  text += "\n[dry-run] no changes written.\n";
  return out(text);
}

// Deletes run first because a keyword can be in both `deletes` and `reclaims`; the other way
// round, the delete would take the row just written at priority 40. The first error ends the run,
// and the changes made before it are not undone here.
Status apply(db::Database& db, const TextSink& out, const Plan& plan) {
  std::int64_t deleted = 0, inserted = 0, reclaimed = 0;
  for (const std::string& keyword : plan.deletes) {
    auto n = delete_automatic_trigger(db, keyword);
    if (!n) return fail(fmt::format("delete '{}' failed: {}", keyword, n.error().chain()));
    deleted += *n;
  }
  for (const auto& [keyword, skill] : plan.inserts) {
    auto wrote = register_skill_trigger(db, keyword, skill, kFileTriggerPriority);
    if (!wrote)
      return fail(fmt::format("insert '{}' for '{}' failed: {}", keyword, skill, wrote.error().chain()));
    // False is no error: the guard found a row that is not automatic, one added after the plan was
    // made for instance. It is just not counted.
    inserted += *wrote ? 1 : 0;
  }
  for (const auto& [keyword, skill] : plan.reclaims) {
    auto wrote = register_skill_trigger(db, keyword, skill, kFileTriggerPriority);
    if (!wrote)
      return fail(
          fmt::format("reclaim '{}' for '{}' failed: {}", keyword, skill, wrote.error().chain()));
    reclaimed += *wrote ? 1 : 0;
  }
  return out(fmt::format("\nApplied: {} inserted, {} reclaimed, {} deleted.\n", inserted, reclaimed,
                         deleted));
}

}  // namespace

std::vector<std::string> trigger_phrase_list(std::span<const std::optional<std::string>> items) {
  std::vector<std::string> phrases;
  for (const std::optional<std::string>& item : items) {
    if (!item) continue;
    const std::string_view phrase = util::trim(*item);
    if (phrase.size() < 2 || phrase == "--" || phrase == "TODO") continue;
    phrases.emplace_back(phrase);
  }
  return phrases;
}

Result<bool> register_skill_trigger(db::Database& db, std::string_view keyword,
                                    std::string_view skill_name, std::int32_t priority,
                                    TriggerClaim claim) {
  if (claim == TriggerClaim::OwnAutomatic) {
    // The insert below refuses rows that are not automatic; this leaves out
    // the automatic rows of other skills too.
    auto other_owner = db.intent_keyword_taken(keyword, skill_name);
    if (!other_owner) return fail(other_owner.error());
    // Another skill's claim is an ordinary "not written", not an error.
    if (*other_owner) return false;
  }
  // Built as JSON rather than pasted together, so quotes in a skill name are escaped and the row
  // can be parsed again.
  const std::string parameters = nlohmann::json{{"skill_name", skill_name}}.dump();
  auto written = db.with([&](db::Connection& c) -> Result<std::int64_t> {
    // Asked on the same connection as the insert. Both statements take the same three parameters,
    // so only the SQL text differs.
    auto typed = c.column_exists("intent_mappings", "execution_type");
    if (!typed) return fail(typed.error());
    return c.execute(*typed ? kRegisterSql : kRegisterWithoutTypeSql, keyword,
                     static_cast<std::int64_t>(priority), parameters);
  });
  if (!written) return fail(written.error());
  // No row changed means the WHERE clause held the insert back.
  return *written > 0;
}

// Reads the disk and both sets of rows before it writes anything. The report goes out ahead of
// apply, so a sink that fails stops the run while the table is still unchanged.
Status sync_triggers(db::Database& db, const std::filesystem::path& skills_root, bool dry_run,
                     const TextSink& out) {
  std::error_code ec;
  // An empty folder passes this test, and then every automatic row is an orphan; a missing one
  // ends here with the rows left alone.
  if (!std::filesystem::is_directory(skills_root, ec))
    return fail(fmt::format("skills directory not found: {}", skills_root.string()));
  auto disk = read_skills_on_disk(skills_root);
  if (!disk) return fail(disk.error());
  auto rows = db.list_skill_intent_keywords();
  if (!rows) return fail(fmt::format("read intent_mappings failed: {}", rows.error().chain()));
  auto held = keywords_held_elsewhere(db);
  if (!held) return fail(fmt::format("read intent_mappings failed: {}", held.error().chain()));

  const Plan plan = make_plan(*disk, *rows, *held);
  if (auto s = report(out, *disk, rows->size(), plan); !s) return s;
  return dry_run ? report_dry_run(out, plan) : apply(db, out, plan);
}

}  // namespace orv::skill_commands
