// The drafts listing and the unattended verify-and-promote of learned drafts.
#include "skill_review/drafts.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/skill_learning.h"
#include "db/skills.h"
#include "skill_proposer/verify.h"
#include "skill_review/promote.h"

namespace orv::skill_proposer {

namespace {

using skills_registry::TextSink;
using skills_registry::write_line;

// The drafting writes provenance as JSON; either spacing of its curriculum
// member marks a draft the practice curriculum made.
bool curriculum_born(const std::optional<std::string>& provenance) {
  // A plain text search, not a JSON parse: `"curriculum":true` and `"curriculum": true` match
  // wherever they stand in the text, and two spaces before `true` do not. An absent provenance
  // gives false. Both the tag in the listing and the gate in auto_promote rest on this answer, so
  // a new spelling in the drafting must be added here.
  return provenance && (provenance->find("\"curriculum\":true") != std::string::npos ||
                        provenance->find("\"curriculum\": true") != std::string::npos);
}

// An empty verify_status compares unequal to both literals, so a draft never verified needs no
// check of its own; it and any status other than "pass" or "fail" fall through to the verify hint.
std::string next_step(const db::SkillDraftRow& row) {
  const std::string& n = row.name;
  if (row.verify_status == "pass")
    return fmt::format("      → ready: `orv-core skill promote {}`  (or `skill show {}` to inspect)", n, n);
  if (row.verify_status == "fail")
    return fmt::format("      → failed verify: `orv-core skill verify {}` for details, or `skill deprecate {}`",
                       n, n);
  return fmt::format("      → next: `orv-core skill verify {}`", n);
}

// The outer Result carries a failed read. Inside it, an empty optional stands for two cases, no
// such row and a row with no status; neither compares equal to "pass", so auto_promote skips both.
Result<std::optional<std::string>> verify_status_of(db::Database& db, std::string_view name) {
  auto row = db.skill_lifecycle(name);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return (*row)->verify_status;
}

}  // namespace

Status print_drafts(db::Database& db, const TextSink& out) {
  // Rows are printed in the order the query returns them; nothing is sorted here.
  auto rows = db.list_skill_drafts();
  if (!rows) return fail(rows.error());
  if (rows->empty())
    return write_line(out,
                      "No skills awaiting review. (Autonomous proposals appear here as inert drafts; none pending.)");
  // The listing is collected in one string and handed to the sink in a single call at the end.
  std::string text = fmt::format("🧪 Skills awaiting review ({}):\n", rows->size());
  text += "   (inert — they do NOT route until you promote them)\n\n";
  for (const db::SkillDraftRow& row : *rows) {
    // The tag does not change the hint: a curriculum-born draft that passed still gets the `skill
    // promote` line, because promoting it by hand is the way open to it.
    text += fmt::format("  • {}  ({}/{}, verify: {}){}\n", row.name, row.origin, row.lifecycle_state,
                        row.verify_status.value_or("not verified"),
                        curriculum_born(row.provenance) ? " [curriculum-born — human promotion required]" : "");
    if (!row.description.empty()) text += fmt::format("      {}\n", row.description);
    text += next_step(row) + "\n";
  }
  text += "\nInspect any with `orv-core skill show <name>`. Promote to make it routable; deprecate to discard.\n";
  return out(text);
}

Status auto_promote(db::Database& db, bool dry_run, const TextSink& out) {
  // The names are read once, before the loop, so promoting a draft cannot disturb the iteration or
  // the total in the closing line.
  auto names = db.autonomous_draft_names();
  if (!names) return fail(names.error());
  if (names->empty()) return write_line(out, "No autonomous drafts awaiting auto-promotion.");

  // This branch returns before any call to verify_skill or promote, and it only reads the stored
  // status.
  if (dry_run) {
    for (const std::string& name : *names) {
      auto status = verify_status_of(db, name);
      if (!status) return fail(status.error());
      if (auto s = write_line(out, fmt::format("  would verify+promote draft '{}' (current verify_status: {})",
                                               name, optional_status_text(*status)));
          !s)
        return s;
    }
    return {};
  }

  std::size_t promoted = 0;
  // A database or sink error ends the run at once. Nothing here undoes the drafts already
  // promoted, and the closing tally is then not written.
  for (const std::string& name : *names) {
    auto provenance = db.skill_provenance(name);
    if (!provenance) return fail(provenance.error());
    // Asked before verify_skill, so the stored status of such a draft is left as it was, and even
    // a stored "pass" does not get it promoted.
    if (curriculum_born(*provenance)) {
      if (auto s = write_line(out, fmt::format("  ⤬ '{}' is curriculum-born — requires human promotion "
                                               "(not auto-promoted).",
                                               name));
          !s)
        return s;
      continue;
    }
    if (auto s = write_line(out, fmt::format("── auto-promote '{}' ──", name)); !s) return s;
    // A failing draft ends verify_skill with its failure; only the stored
    // status decides what happens next.
    (void)verify_skill(db, name, out);
    // Read after the verification, not before: a draft that came in with "pass" may have just been
    // set to "fail".
    auto status = verify_status_of(db, name);
    if (!status) return fail(status.error());
    // A draft that does not pass is skipped and the loop goes on, but an error from promote ends
    // the run. The count goes up only after promote succeeds.
    if (*status == "pass") {
      if (auto s = promote(db, name, "auto-promote", out); !s) return s;
      ++promoted;
    } else if (auto s = write_line(out, fmt::format("   ↳ skipped '{}' — verify did not pass (stays a draft).",
                                                    name));
               !s) {
      return s;
    }
  }
  // The total covers every name read at the start, skipped and curriculum-born ones too: three
  // drafts with one failing give "2/3".
  return write_line(out, fmt::format("{}/{} autonomous draft(s) auto-promoted.", promoted, names->size()));
}

}  // namespace orv::skill_proposer
