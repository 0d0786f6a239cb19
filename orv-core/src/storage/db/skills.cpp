// The skill registry's reads by name, its listings and search, and the
// switch that turns a skill off.
#include "db/skills.h"

#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/one_row.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

// The record reads' shared head; each appends its own condition.
#define ORV_SKILL_RECORD_SQL                                                            \
  "SELECT id, name, COALESCE(description, ''), COALESCE(version, '1.0.0'), file_path, " \
  "directory_path,\n"                                                                   \
  "       COALESCE(required_tools, '[]'), metadata, COALESCE(content_hash, ''), "       \
  "COALESCE(is_active, 1)\n"                                                            \
  "  FROM skills_registry\n"

// Looks skills up by name, lists and searches the active ones, and switches one off. The three
// record queries share one column list that decode_skill_record reads by position, so both must
// change together. Lists go through skill_records, single rows through first_row_as. The active
// flag is not treated alike: record reads want is_active = 1, active_skill_file_path also accepts
// NULL, and the description, provenance and lifecycle reads ignore the flag.
constexpr std::string_view kActiveSkillSql =
    ORV_SKILL_RECORD_SQL " WHERE name = ? AND is_active = 1";
// A NULL is_active fails this comparison, so the default of 1 in the shared column list doesn't
// make an unset skill active here.
constexpr std::string_view kListActiveSkillsSql =
    ORV_SKILL_RECORD_SQL " WHERE is_active = 1\n ORDER BY name";
// The parentheses matter because AND binds tighter than OR: without them a switched-off skill
// would be found by its description. A NULL description doesn't match but leaves the match on the
// name intact.
constexpr std::string_view kSearchActiveSkillsSql = ORV_SKILL_RECORD_SQL
    " WHERE is_active = 1\n   AND (name LIKE ? OR description LIKE ?)\n ORDER BY name";

#undef ORV_SKILL_RECORD_SQL

// A JSON array of strings and nothing else; anything else is no tools.
std::vector<std::string> tool_names(std::string_view text) {
  // The whole text has to parse, so ["x"] followed by another word gives no tools. Bad text is not
  // an error here, and the rest of the record stays readable.
  auto parsed = util::parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> names;
  names.reserve(parsed->size());
  for (auto& element : *parsed) {
    // One element of another type discards the names gathered so far: ["x", 2] gives an empty
    // list, not just x.
    if (!element.is_string()) return {};
    names.push_back(element.get<std::string>());
  }
  return names;
}

// Works on a Statement named st and leaves var as a Result, which is why the decoders dereference
// each value when they build the record.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

Result<SkillRecord> decode_skill_record(const Statement& st) {
  // Columns are read by index, so this order doesn't affect the values. It decides which error is
  // reported when several columns are unreadable: tools and metadata come first.
  ORV_READ(tools, read_text_column, 6);
  ORV_READ(metadata, read_optional_text_column, 7);
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(description, read_text_column, 2);
  ORV_READ(version, read_text_column, 3);
  ORV_READ(file_path, read_text_column, 4);
  ORV_READ(directory, read_optional_text_column, 5);
  ORV_READ(hash, read_text_column, 8);
  ORV_READ(active, read_integer_column, 9);
  // The values are matched to the members of SkillRecord by position. Several neighbours are
  // strings, so a swapped pair would still compile.
  return SkillRecord{*id,
                     std::move(*name),
                     std::move(*description),
                     std::move(*version),
                     std::move(*file_path),
                     std::move(*directory),
                     tool_names(*tools),
                     std::move(*metadata),
                     std::move(*hash),
                     *active != 0};
}

Result<std::pair<std::string, std::string>> decode_description_and_hash(const Statement& st) {
  ORV_READ(description, read_text_column, 0);
  ORV_READ(hash, read_text_column, 1);
  return std::pair{std::move(*description), std::move(*hash)};
}

// The state's default is already applied in the query, so only verify_status can arrive as an
// empty optional.
Result<SkillLifecycleRow> decode_lifecycle(const Statement& st) {
  ORV_READ(file_path, read_text_column, 0);
  ORV_READ(state, read_text_column, 1);
  ORV_READ(status, read_optional_text_column, 2);
  return SkillLifecycleRow{std::move(*file_path), std::move(*state), std::move(*status)};
}

#undef ORV_READ

// Arguments are bound in the order of the question marks, and a query without any passes none. A
// row that can't be decoded fails the whole call, so callers don't get a shortened list.
Result<std::vector<SkillRecord>> skill_records(Connection& c, std::string_view sql,
                                               const auto&... args) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  return collect_rows(*st, decode_skill_record);
}

}  // namespace

// The comparison is exact and case-sensitive. A switched-off skill gives the same empty optional
// as an unknown name.
Result<std::optional<SkillRecord>> Database::get_active_skill(std::string_view name) {
  return with(
      [&](Connection& c) { return first_row_as(c, kActiveSkillSql, decode_skill_record, name); });
}

Result<std::vector<SkillRecord>> Database::list_active_skills() {
  return with([](Connection& c) { return skill_records(c, kListActiveSkillsSql); });
}

Result<std::vector<SkillRecord>> Database::search_active_skills(std::string_view query) {
  // The query's own % and _ keep their LIKE meaning: "ship" becomes "%ship%", while "_lpha" finds
  // alpha. The pattern is passed twice below, once for the name and once for the description.
  const std::string pattern = "%" + std::string(query) + "%";
  return with(
      [&](Connection& c) { return skill_records(c, kSearchActiveSkillsSql, pattern, pattern); });
}

Result<std::optional<std::pair<std::string, std::string>>> Database::skill_description_and_hash(
    std::string_view name) {
  return with([&](Connection& c) {
    return first_row_as(c,
                        "SELECT COALESCE(description,''), COALESCE(content_hash,'') FROM "
                        "skills_registry WHERE name = ?1",
                        decode_description_and_hash, name);
  });
}

Result<std::optional<std::string>> Database::skill_provenance(std::string_view name) {
  return with([&](Connection& c) -> Result<std::optional<std::string>> {
    // Two optionals are nested here: the outer one tells whether a row was found, the inner one
    // whether its column was NULL.
    auto row = first_row_as(
        c, "SELECT provenance FROM skills_registry WHERE name = ?1",
        [](const Statement& st) { return read_optional_text_column(st, 0); }, name);
    if (!row) return fail(row.error());
    // A NULL provenance and an unregistered name read alike.
    if (!*row) return std::nullopt;
    // The first star opens the Result and the second the row, which leaves the optional text to
    // hand on.
    return std::move(**row);
  });
}

Result<std::optional<SkillLifecycleRow>> Database::skill_lifecycle(std::string_view name) {
  return with([&](Connection& c) {
    return first_row_as(c,
                        "SELECT file_path, COALESCE(lifecycle_state,'trusted'), verify_status FROM "
                        "skills_registry WHERE name = ?1",
                        decode_lifecycle, name);
  });
}

// A NULL flag counts as active here, so a skill with an unset flag has a path although
// get_active_skill doesn't return it.
Result<std::optional<std::string>> Database::active_skill_file_path(std::string_view name) {
  return with([&](Connection& c) {
    return first_row_as(c,
                        "SELECT file_path FROM skills_registry WHERE name = ?1 AND "
                        "COALESCE(is_active, 1) = 1 LIMIT 1",
                        decode_text_row, name);
  });
}

Status Database::deactivate_skill(std::string_view name) {
  return with([&](Connection& c) -> Status {
    // Only an error is checked, not the number of rows, so an unknown name is a success that
    // changes nothing. The row and its lifecycle state are kept.
    auto n = c.execute(
        "UPDATE skills_registry SET is_active = 0, updated_at = CURRENT_TIMESTAMP WHERE name = ?",
        name);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::db
