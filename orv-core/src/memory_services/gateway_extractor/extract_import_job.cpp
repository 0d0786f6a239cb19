// The import extractor's foreground drain; see extract_import_job.h.
#include "gateway_extractor/extract_import_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "gateway_extractor/import_job_marks.h"
#include "gateway_store/import_rows.h"
#include "memory/sync.h"
#include "memory_extraction/conversation.h"
#include "memory_flush/daily_log.h"
#include "user_time/user_time.h"
#include "util/advisory_lock.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::gateway_extractor {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kLockWait{10'000};

Result<std::int64_t> import_watermark(db::Database& db, std::string_view job_id) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    auto value = c.query_optional_int("SELECT extract_watermark FROM import_jobs WHERE id = ?1", job_id);
    if (!value) return fail(std::move(value.error()));
    return value->value_or(0);
  });
}

// The batch's messages split by conversation, each run in rowid order.
std::vector<std::vector<nlohmann::json>> by_conversation(const std::vector<gateway_store::ImportMessageRow>& rows) {
  std::vector<std::string> order;
  std::vector<std::vector<nlohmann::json>> groups;
  for (const auto& row : rows) {
    auto at = std::find(order.begin(), order.end(), row.conversation_id);
    if (at == order.end()) {
      order.push_back(row.conversation_id);
      groups.emplace_back();
      at = order.end() - 1;
    }
    nlohmann::json message = {{"role", row.role}, {"content", row.content}};
    if (!row.created_at.empty()) message["created_at"] = row.created_at;
    groups[static_cast<std::size_t>(at - order.begin())].push_back(std::move(message));
  }
  return groups;
}

// Appends the bullet lines that the file does not hold yet (compared as
// the daily logs compare them, so a rerun after a failed index adds
// nothing twice), under the lock its folder's writers share. A new file
// opens with the heading. Answers the lines written.
Result<std::uint64_t> append_bullets(const fs::path& file, std::string_view source,
                                     const std::vector<std::string>& lines) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(file.parent_path())));
  auto lock = util::lock_exclusively(memory_flush::daily_log_lock_path(file), kLockWait);
  if (!lock) return fail(std::move(lock.error()));

  std::string text;
  if (fs::exists(file, ec)) {
    auto old = util::read_file(file);
    if (!old) return fail(old.error().context("read " + util::path_text(file)));
    text = std::move(*old);
  }
  const auto held = memory_flush::daily_log_existing_lines(text);
  std::set<std::string> known(held.begin(), held.end());

  if (util::trim(text).empty()) {
    text = extracted_file_heading(source) + "\n\n";
  } else {
    text.resize(text.find_last_not_of(" \t\r\n") + 1);
    text += '\n';
  }
  std::uint64_t written = 0;
  for (const std::string& line : lines) {
    const auto view = memory_flush::daily_log_existing_lines(line);
    if (view.empty() || !known.insert(view.front()).second) continue;
    text += line;
    text += '\n';
    ++written;
  }
  if (written == 0) return written;
  if (auto st = util::write_file_atomically(file, text); !st) return fail(std::move(st.error()));
  return written;
}

}  // namespace

std::string extracted_file_key(std::string_view source, std::string_view year_month) {
  return fmt::format("memory/imports/{}/extracted-{}.md", source, year_month);
}

std::string extracted_file_heading(std::string_view source) {
  return fmt::format("## Imported memory ({})", source);
}

Result<std::uint64_t> extract_import_job(db::Database& memory_db, const config::memory_config::MemoryConfig& config,
                                         const fs::path& project, const fs::path& workspace, std::string_view source,
                                         std::string_view job_id, std::uint32_t max_batches) {
  const fs::path gateway_db = gateway_store::project_gateway_db(project);
  const std::string scope = fmt::format("import:{}", source);
  const std::string described = fmt::format("imported conversation ({})", source);

  auto watermark = import_watermark(memory_db, job_id);
  if (!watermark) return fail(std::move(watermark.error()));

  std::uint64_t bullets = 0;
  for (std::uint32_t batch = 0; batch < max_batches; ++batch) {
    auto rows = gateway_store::import_messages_after(gateway_db, source, *watermark, kImportBatchMessages);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) {
      if (auto done = finish_import_job(memory_db, job_id); !done) return fail(std::move(done.error()));
      break;
    }

    std::vector<std::string> lines;
    for (const auto& messages : by_conversation(*rows)) {
      auto found = memory_extraction::extract_from_conversation(config, messages, described);
      if (!found) return fail(found.error().context(fmt::format("extract import job {}", job_id)));
      for (const std::string& memory : *found) lines.push_back(memory_flush::daily_bullet_line(memory, scope, {}));
    }

    if (!lines.empty()) {
      const std::string key = extracted_file_key(source, user_time::month_text());
      auto written = append_bullets(workspace / key, source, lines);
      if (!written) return fail(std::move(written.error()));
      bullets += *written;
      auto indexed = memory::sync::index_path(memory_db, workspace, key);
      if (!indexed) return fail(indexed.error().context("index " + key));
      if (indexed->outcome == memory::sync::IndexOutcome::EmbeddingFailed)
        return fail(fmt::format("index {}: the bullets could not be embedded", key));
    }

    *watermark = rows->back().id;
    if (auto moved = set_import_watermark(memory_db, job_id, *watermark); !moved) return fail(std::move(moved.error()));
    if (rows->size() < kImportBatchMessages) {
      if (auto done = finish_import_job(memory_db, job_id); !done) return fail(std::move(done.error()));
      break;
    }
  }
  return bullets;
}

}  // namespace orv::gateway_extractor
