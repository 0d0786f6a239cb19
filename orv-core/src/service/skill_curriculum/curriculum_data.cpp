// The curriculum's data routines; see curriculum_data.h.
#include "skill_curriculum/curriculum_data.h"

#include <algorithm>

#include "db/database.h"
#include "db/rows.h"
#include "util/text.h"

namespace orv::skill_curriculum {

namespace {

// Supplies the curriculum's SQL and its plain text steps. Signal excerpts come out of the
// database, noise is erased from the text list in place, and groups, given as positions into that
// list, become labelled gaps. Gaps are stored as queue rows whose status is rewritten after a
// practice attempt. The database routines run their statement inside `db.with` and hand errors
// back as results.
constexpr std::string_view kFailureSignalSql =
    "SELECT COALESCE(prompt_excerpt,'') FROM signal_log\n"
    "                 WHERE fired_signal = 1 AND brain_loader_outcome IN ('timeout','worker_error')\n"
    "                   AND prompt_excerpt IS NOT NULL AND prompt_excerpt <> ''";

// OR IGNORE makes SQLite skip a row that breaks a uniqueness rule instead of raising an error.
constexpr std::string_view kInsertGapSql =
    "INSERT OR IGNORE INTO skill_practice_queue (gap_hash, gap_label, practice_prompt, "
    "source_size) VALUES (?1, ?2, ?3, ?4)";

// `enqueued_at` is overwritten too, so after an attempt it holds the time of that update, in UTC.
constexpr std::string_view kUpdateStatusSql =
    "UPDATE skill_practice_queue SET status = ?2, last_outcome = ?3, enqueued_at = "
    "CURRENT_TIMESTAMP WHERE id = ?1";

constexpr std::size_t kLabelChars = 120;

// The warm-up marker counts anywhere in the text, the curriculum tag only at its start after
// trimming.
bool is_noise(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  return trimmed.empty() || trimmed.find("__orv_worker_warmup") != std::string_view::npos ||
         trimmed.starts_with("[curriculum]");
}

}  // namespace

Result<std::vector<std::string>> failure_signal_prompts(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.cached(kFailureSignalSql);
    if (!st) return fail(st.error());
    return db::collect_rows(*st, [](const db::Statement& row) { return row.read_text(0); });
  });
}

void drop_noise_texts(std::vector<std::string>& texts) {
  std::erase_if(texts, [](const std::string& t) { return is_noise(t); });
}

std::vector<CurriculumGap> gap_representatives(std::span<const std::vector<std::size_t>> groups,
                                               std::span<const std::string> texts) {
  std::vector<CurriculumGap> gaps;
  for (const auto& group : groups) {
    if (group.size() < 2) continue;
    std::size_t best = group.front();
    // The longest text in bytes becomes the label, and `>=` lets the later one win a tie: sizes
    // 10, 14, 14 pick the third.
    for (const std::size_t member : group)
      if (texts[member].size() >= texts[best].size()) best = member;
    // The cut to 120 happens after the choice, and the size recorded is that of the whole group.
    gaps.push_back({util::first_chars(texts[best], kLabelChars), group.size()});
  }
  return gaps;
}

Result<bool> insert_practice_gap(db::Database& db, std::string_view gap_hash,
                                 std::string_view gap_label, std::string_view practice_prompt,
                                 std::int64_t source_size) {
  return db.with([&](db::Connection& c) -> Result<bool> {
    auto added = c.execute(kInsertGapSql, gap_hash, gap_label, practice_prompt, source_size);
    if (!added) return fail(added.error());
    return *added > 0;
  });
}

// An id that matches no row is not an error; the count of changed rows is then 0.
Result<std::int64_t> update_practice_status(db::Database& db, std::int64_t id,
                                            std::string_view status,
                                            std::optional<std::string_view> last_outcome) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    return c.execute(kUpdateStatusSql, id, status, last_outcome);
  });
}

}  // namespace orv::skill_curriculum
