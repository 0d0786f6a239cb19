/*
 * Turns old, important memory chunks into stored questions about whether they still hold. A pass
 * runs one way: it queries the memory database once per tag, merges and sorts the rows, builds
 * findings from the front of that list, then upserts them into the core database and resolves the
 * loop's remaining ones. The tag's horizon serves twice, as the age threshold of the query and as
 * evidence in the finding. Building touches no database and does not sort, so order must be
 * settled before it.
 */
#include "loops/staleness.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/database.h"
#include "loops/display_text.h"
#include "loops/findings.h"
#include "project/output.h"
#include "util/age_phrase.h"
#include "util/json_instances.h"

namespace orv::loops {

// The returned word views a string literal, so it stays valid after the tag argument is gone.
FactClass fact_class(std::string_view tag) {
  if (tag == "DECISION") return {"decision", 270};
  if (tag == "IDENTITY") return {"fact about you", 365};
  if (tag == "PREF") return {"preference", 180};
  if (tag == "DEPENDENCY") return {"belief", 90};
  return {"belief", std::nullopt};
}

// The horizon is only recorded here, not tested: a PREF fact one day old still yields a finding,
// so filtering by age is the caller's job. Because wanted is a reference, several calls can draw
// on one budget.
void add_staleness_findings(std::span<const StaleFact> facts, std::string_view bucket,
                            std::size_t& wanted, std::vector<LoopFinding>& out) {
  for (const StaleFact& fact : facts) {
    if (wanted == 0) return;
    const FactClass cls = fact_class(fact.tag);
    // nlohmann::json keeps object keys sorted, as stored evidence wants.
    nlohmann::json evidence = nlohmann::json::object();
    evidence["chunk_id"] = fact.chunk_id;
    evidence["tag"] = fact.tag;
    evidence["age_days"] = fact.age_days;
    // Both branches are json so that the conditional has one type; a class without a horizon keeps
    // the key with a null value.
    evidence["horizon_days"] =
        cls.horizon_days ? nlohmann::json(*cls.horizon_days) : nlohmann::json(nullptr);
    evidence["importance"] = fact.importance;
    // The replace handler in dump swaps invalid UTF-8 in the id or tag for U+FFFD, where the
    // default handler would throw.
    out.push_back(LoopFinding{
        .loop_name = "staleness",
        .subject = "chunk:" + fact.chunk_id,
        .bucket = std::string(bucket),
        .severity = "info",
        .title = "Does this still hold? \"" + clip_for_display(fact.text) + "\"",
        .detail = fmt::format("Recorded as a {} {} ago, and nothing has confirmed it since.",
                              cls.word, util::age_phrase(fact.age_days)),
        .evidence_json = evidence.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
    });
    --wanted;
  }
}

}  // namespace orv::loops

namespace orv::loops::staleness {

namespace {
constexpr std::int64_t kMinImportance = 6;
constexpr std::size_t kFindingsPerPass = 5;
}  // namespace

Result<std::vector<StaleFact>> stale_candidates(db::Database& memory, std::string_view tag,
                                                std::int64_t threshold_days) {
  return memory.with([&](db::Connection& c) -> Result<std::vector<StaleFact>> {
    // The filter compares fractional days but the returned age is cut to an integer: a fact 180.5
    // days old passes a threshold of 180 and comes back with age 180.
    auto st = c.cached(
        "SELECT id, text, COALESCE(importance, 0), CAST(julianday('now') - julianday(valid_at) "
        "AS INTEGER) FROM memory_chunks WHERE chunk_tag = ?1 AND pinned = 0 AND invalid_at IS "
        "NULL AND archived = 0 AND valid_at IS NOT NULL AND COALESCE(importance, 0) >= ?2 AND "
        "julianday('now') - julianday(valid_at) > ?3 ORDER BY valid_at ASC LIMIT 50");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(tag, kMinImportance, threshold_days); !b) return fail(b.error());
    std::vector<StaleFact> out;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      // Columns 2 and 3 are importance and age, the reverse of the field order below.
      out.push_back(StaleFact{.chunk_id = st->column_text(0),
                              .text = st->column_text(1),
                              .tag = std::string(tag),
                              .age_days = st->column_int(3),
                              .importance = st->column_int(2)});
    }
    return out;
  });
}

std::vector<LoopFinding> build_findings(std::span<const StaleFact> sorted,
                                        std::string_view today) {
  std::vector<LoopFinding> out;
  std::size_t wanted = kFindingsPerPass;
  add_staleness_findings(sorted, today, wanted, out);
  return out;
}

std::uint64_t run(db::Database& core, db::Database& memory, std::string_view today) {
  static constexpr std::string_view kTags[] = {"PREF", "DECISION", "IDENTITY"};
  std::vector<StaleFact> candidates;
  for (std::string_view tag : kTags) {
    // The dereference relies on each tag in kTags having a horizon in fact_class; a tag without
    // one must not be added to that list.
    auto some = stale_candidates(memory, tag, *fact_class(tag).horizon_days);
    if (some) candidates.insert(candidates.end(), some->begin(), some->end());
  }
  // Each query ordered its own tag only, so the merged list is sorted again. Ages (with
  // importance) 400 (6), 500 (6) and 400 (9) become 500 (6), 400 (9), 400 (6); the id settles full
  // ties, which keeps the chosen five stable between passes.
  std::ranges::stable_sort(candidates, [](const StaleFact& a, const StaleFact& b) {
    if (a.age_days != b.age_days) return a.age_days > b.age_days;
    if (a.importance != b.importance) return a.importance > b.importance;
    return a.chunk_id < b.chunk_id;
  });
  const std::vector<LoopFinding> built = build_findings(candidates, today);
  // Subjects come from the built findings, not the written ones, so a finding whose upsert failed
  // still counts as present when the others are resolved.
  std::vector<std::string> subjects;
  for (const LoopFinding& f : built) subjects.push_back(f.subject);
  std::uint64_t written = 0;
  for (const LoopFinding& f : built) {
    auto id = findings::upsert_finding(core, f);
    if (id)
      ++written;
    else
      project::print_error_text("[staleness] finding rejected: " + id.error().message() + "\n");
  }
  (void)findings::resolve_absent(core, "staleness", subjects);
  return written;
}

}  // namespace orv::loops::staleness
