// The findings store over `loop_findings`.
#include "loops/findings.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::loops::findings {

namespace {

constexpr std::string_view kEmptyEvidence =
    "evidence_json is empty \u2014 a finding that cannot show its numbers is not a finding";

// The first of the three id parts that is blank, by name.
std::optional<std::string_view> blank_id_part(const LoopFinding& f) {
  // Trimming serves the test alone; `finding_id` hashes the parts as they were given, so a stray
  // blank around a subject makes another id.
  if (util::trim(f.loop_name).empty()) return "loop_name";
  if (util::trim(f.subject).empty()) return "subject";
  if (util::trim(f.bucket).empty()) return "bucket";
  return std::nullopt;
}

// `critical` has a rank in the listing but cannot be written through `upsert_finding`.
bool writable_severity(std::string_view severity) {
  return severity == "info" || severity == "notice" || severity == "warn";
}

// Reads by position, so the column list in `list_open_findings` must keep this order. The bucket
// is not a column and stays empty.
LoopFinding read_row(const db::Statement& st) {
  LoopFinding f;
  f.loop_name = st.column_text(0);
  f.severity = st.column_text(1);
  f.subject = st.column_text(2);
  f.title = st.column_text(3);
  f.detail = st.column_optional_text(4);
  const std::string evidence = st.column_text(5);
  // With exceptions switched off, bad JSON comes back as a discarded value. One damaged row then
  // shows "null" as its evidence and does not fail the whole listing; good text is returned as
  // stored, not written anew.
  const auto parsed = nlohmann::json::parse(evidence, nullptr, false);
  f.evidence_json = parsed.is_discarded() ? "null" : evidence;
  return f;
}

}  // namespace

// Hashes the joined parts, for example "extraction-health|queue:lag|2025-03-04", and keeps 16 hex
// digits, 64 bits. The same three parts give the same id, which is how a repeat finds its row;
// another separator, order or length would cut the link to the rows already stored.
std::string finding_id(std::string_view loop_name, std::string_view subject,
                       std::string_view bucket) {
  return util::sha256_hex(fmt::format("{}|{}|{}", loop_name, subject, bucket)).substr(0, 16);
}

// The checks run before the database is touched, so a refused finding leaves no trace there.
Result<std::string> upsert_finding(db::Database& core, const LoopFinding& finding) {
  if (auto part = blank_id_part(finding))
    return fail(fmt::format("`{}` is empty, and the finding id is built from it", *part));
  if (!writable_severity(finding.severity))
    return fail(fmt::format(
        "severity `{}` is not writable by a loop; `critical` is a registry grant (rule 5)",
        finding.severity));
  // The trimmed view is for the check; the evidence is stored as handed in.
  const std::string_view evidence = util::trim(finding.evidence_json);
  if (evidence.empty() || evidence == "{}") return fail(std::string(kEmptyEvidence));
  const std::string id = finding_id(finding.loop_name, finding.subject, finding.bucket);
  // A first sighting inserts a row. A repeat keeps `first_seen`, adds one to `occurrences`, takes
  // the new wording and numbers, and goes back to 'open' with its resolution cleared, even when it
  // had been resolved, acknowledged or expired. Loop name and subject need no update because the
  // id is built from them.
  auto written = core.with([&](db::Connection& c) {
    return c.execute_cached(
        "INSERT INTO loop_findings (id, loop_name, severity, subject, title, detail, "
        "evidence_json, first_seen, last_seen, occurrences, state) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, datetime('now'), datetime('now'), 1, 'open') ON CONFLICT(id) DO UPDATE SET "
        "last_seen = datetime('now'), occurrences = occurrences + 1, severity = excluded.severity, "
        "title = excluded.title, detail = excluded.detail, evidence_json = "
        "excluded.evidence_json, state = 'open', resolved_at = NULL, resolution = NULL",
        id, finding.loop_name, finding.severity, finding.subject, finding.title, finding.detail,
        finding.evidence_json);
  });
  if (!written) return fail(written.error().message());
  return id;
}

Result<std::string> upsert_finding(db::Database& core, LoopFinding finding,
                                   const nlohmann::json& evidence) {
  // A string counts as JSON text already; dumping it would wrap it in a second pair of quotes.
  if (evidence.is_string()) {
    finding.evidence_json = evidence.get<std::string>();
  } else {
    // Caught before the dump: as text, "null" and "[]" would pass the other overload's check,
    // which knows just blank text and "{}".
    if (evidence.is_null() || (evidence.is_array() && evidence.empty()) ||
        (evidence.is_object() && evidence.empty()))
      return fail(std::string(kEmptyEvidence));
    finding.evidence_json = evidence.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return upsert_finding(core, finding);
}

Result<std::vector<LoopFinding>> list_open_findings(db::Database& core, std::int64_t limit) {
  return core.with([&](db::Connection& c) -> Result<std::vector<LoopFinding>> {
    // Most severe first, and the latest seen first within a severity. Acknowledged findings are
    // left out here, though they still count as live when findings are resolved or expire.
    auto st = c.cached(
        "SELECT loop_name, severity, subject, title, detail, evidence_json FROM loop_findings "
        "WHERE state = 'open' ORDER BY CASE severity WHEN 'critical' THEN 0 WHEN 'warn' THEN 1 "
        "WHEN 'notice' THEN 2 ELSE 3 END, last_seen DESC LIMIT ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(limit); !b) return fail(b.error());
    std::vector<LoopFinding> out;
    for (;;) {
      auto more = st->step();
      // An error midway drops the rows read so far; the caller gets the whole list or the error.
      if (!more) return fail(more.error());
      if (!*more) break;
      out.push_back(read_row(*st));
    }
    return out;
  });
}

// An unknown id or a finding no longer live gives false, not an error, and a finding already
// resolved keeps its first time and resolution.
Result<bool> resolve_finding(db::Database& core, std::string_view id,
                             std::string_view resolution) {
  auto changed = core.with([&](db::Connection& c) {
    return c.execute_cached(
        "UPDATE loop_findings SET state = 'resolved', resolved_at = datetime('now'), resolution "
        "= ?2 WHERE id = ?1 AND state IN ('open', 'acknowledged')",
        id, resolution);
  });
  if (!changed) return fail(changed.error());
  return *changed > 0;
}

// Compares subjects, not ids: a finding from an earlier bucket stays live while its subject is
// still raised. An empty list resolves every live finding of the loop.
Result<std::int64_t> resolve_absent(db::Database& core, std::string_view loop_name,
                                    std::span<const std::string> current_subjects) {
  return core.with([&](db::Connection& c) -> Result<std::int64_t> {
    // Collected in full first, inside a block that ends the SELECT, so that no read is open on the
    // table while the updates below change it.
    std::vector<std::pair<std::string, std::string>> live;  // id, subject
    {
      auto st = c.cached(
          "SELECT id, subject FROM loop_findings WHERE loop_name = ?1 AND state IN ('open', "
          "'acknowledged')");
      if (!st) return fail(st.error());
      if (auto b = st->bind_all(loop_name); !b) return fail(b.error());
      for (;;) {
        auto more = st->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        live.emplace_back(st->column_text(0), st->column_text(1));
      }
    }
    std::int64_t resolved = 0;
    for (const auto& [id, subject] : live) {
      if (std::ranges::find(current_subjects, subject) != current_subjects.end()) continue;
      auto n = c.execute_cached(
          "UPDATE loop_findings SET state = 'resolved', resolved_at = datetime('now'), "
          "resolution = 'auto' WHERE id = ?1 AND state IN ('open', 'acknowledged')",
          id);
      if (!n) return fail(n.error());
      resolved += *n;
    }
    return resolved;
  });
}

// Covers the subject's live findings in all buckets, so the count can exceed 1; 0 means that none
// was live.
Result<std::int64_t> resolve_subject(db::Database& core, std::string_view loop_name,
                                     std::string_view subject, std::string_view resolution) {
  return core.with([&](db::Connection& c) {
    return c.execute_cached(
        "UPDATE loop_findings SET state = 'resolved', resolved_at = datetime('now'), resolution "
        "= ?3 WHERE loop_name = ?1 AND subject = ?2 AND state IN ('open', 'acknowledged')",
        loop_name, subject, resolution);
  });
}

// Goes by `last_seen`, which each upsert renews, so a finding raised again and again does not
// expire however old its `first_seen` is.
Result<std::int64_t> expire_findings(db::Database& core) {
  constexpr int kExpiryDays = 30;
  const std::string modifier = fmt::format("-{} days", kExpiryDays);
  return core.with([&](db::Connection& c) {
    // Both sides are `datetime` text, year first and of fixed width, so comparing them as text
    // compares the times.
    return c.execute_cached(
        "UPDATE loop_findings SET state = 'expired', resolved_at = datetime('now'), resolution = "
        "'expired' WHERE state IN ('open', 'acknowledged') AND last_seen < datetime('now', ?1)",
        modifier);
  });
}

}  // namespace orv::loops::findings
