// `mem classify-hidden`; see classify_hidden.h.
#include "cli/mem/classify_hidden.h"

#include <fmt/format.h>

#include <ostream>

#include "db/database.h"
#include "memory/hidden_classes.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

// Both kinds of run give the counts by class. The line on written rows and the undo hint follow
// only after a real run, as a dry run has nothing to undo.
std::string classify_hidden_text(const memory::fact_groups::ClassBackfillReport& report) {
  std::string out = fmt::format(
      "{} hidden note(s) by class — duplicate {}, replaced {}, wrong {} (stays hidden), no group row {} (stays "
      "hidden)\n",
      report.dry_run ? "dry run:" : "classified", report.duplicate, report.replaced, report.wrong,
      report.no_group_row);
  if (!report.dry_run)
    out += fmt::format(
        "wrote {} row(s); `invalid_at` untouched; undo with `orv-core mem classify-hidden --undo`\n",
        report.written);
  return out;
}

std::string classify_hidden_json(const memory::fact_groups::ClassBackfillReport& report) {
  return memory::fact_groups::to_json(report).dump() + "\n";
}

std::string classify_undo_text(std::uint64_t cleared) {
  // Counts only the notes this command had marked.
  return fmt::format("cleared the class and date on {} note(s) this command had written; nothing else changed\n",
                     cleared);
}

std::string classify_undo_json(std::uint64_t cleared) {
  // A braced list of pairs that each begin with a string becomes a JSON object, not an array.
  const nlohmann::json answer{{"cleared", cleared}, {"ok", true}, {"undo", true}};
  return answer.dump() + "\n";
}

// Text reaches `out` only after the work has succeeded; a failure leaves it untouched and comes
// back as the status.
Status classify_hidden_command(const std::filesystem::path& memory_db, bool dry_run, bool undo, bool json,
                               std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // Undo is decided first and ends the call, so `dry_run` matters only to the classifying run
  // below.
  if (undo) {
    auto cleared = memory::fact_groups::classify_hidden_undo(**db);
    if (!cleared) return fail(cleared.error());
    out << (json ? classify_undo_json(*cleared) : classify_undo_text(*cleared));
    return {};
  }
  auto report = memory::fact_groups::classify_hidden(**db, dry_run);
  if (!report) return fail(report.error());
  out << (json ? classify_hidden_json(*report) : classify_hidden_text(*report));
  return {};
}

}  // namespace orv::cli::mem
