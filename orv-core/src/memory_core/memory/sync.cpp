// The sync's two entry points: one text under one key, and the pass over the
// memory folder. Both compare ids, read the disk and embed without the
// database's lock, and write through the one incremental writer.
#include "memory/sync.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "db/database.h"
#include "memory/chunker.h"
#include "memory/event_time.h"
#include "memory/stderr_line.h"
#include "memory/sync_fts.h"
#include "memory/sync_rows.h"
#include "project/paths.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kProgressAfter{2};
constexpr std::chrono::seconds kProgressEvery{2};

Result<Vectors> checked(Result<Vectors> vectors, std::size_t wanted) {
  if (vectors && vectors->size() != wanted)
    return fail(fmt::format("embedder returned {} vectors for {} texts", vectors->size(), wanted));
  return vectors;
}

// Chunks whose rows must be (re)written: new ids, and ids without a vector
// when vectors can be made now.
struct Plan {
  std::vector<Chunk> to_write;
  std::vector<std::string> stale;
  std::set<std::string> prior;
};

Plan plan_write(db::Database& db, std::string_view key, std::vector<Chunk> chunks, bool usable) {
  Plan plan;
  // A failed read of the prior ids makes every chunk new and nothing stale;
  // one of the unembedded ids leaves those rows as they are for now.
  plan.prior = chunk_ids_for_path(db, key).value_or(std::set<std::string>{});
  const std::set<std::string> unembedded =
      usable ? unembedded_chunk_ids(db, key).value_or(std::set<std::string>{}) : std::set<std::string>{};
  std::set<std::string> fresh;
  for (const Chunk& c : chunks) fresh.insert(c.id);
  for (const std::string& id : plan.prior) {
    if (!fresh.contains(id)) plan.stale.push_back(id);
  }
  plan.to_write = chunks_to_write(std::move(chunks), plan.prior, unembedded);
  return plan;
}

Result<IndexResult> index_text(db::Database& db, const fs::path& root, std::string_view key, std::string_view text,
                               const std::string& hash, bool document_mode, const Embedder& embedder) {
  const bool usable = embedder.usable();
  if (file_unchanged(db, key, hash, usable)) return IndexResult{};

  std::vector<Chunk> chunks = chunker::chunk_document(key, text, document_mode, embedder.max_chunk_chars());
  IndexResult result;
  result.produced = chunks.size();
  const std::optional<std::string> event_time = event_time::event_time_for_path(root, key);
  Plan plan = plan_write(db, key, std::move(chunks), usable);

  if (plan.to_write.empty() && plan.stale.empty()) {
    // Nothing to write: only a watermark that is behind moves, so a pass
    // over current files writes nothing at all.
    if (!file_unchanged(db, key, hash, false)) (void)write_file_watermark(db, key, hash);
    return result;
  }

  std::optional<Vectors> vectors;
  if (usable && !plan.to_write.empty()) {
    std::vector<std::string> texts;
    texts.reserve(plan.to_write.size());
    for (const Chunk& c : plan.to_write) texts.push_back(c.text);
    auto embedded = checked(embedder.embed_documents(texts), texts.size());
    if (!embedded) {
      write_stderr_line(fmt::format(
          "[memory.sync] embed_batch failed for {} ({}); skipping re-sync to preserve existing vectors", key,
          embedded.error().chain()));
      result.outcome = IndexOutcome::EmbeddingFailed;
      return result;
    }
    vectors = std::move(*embedded);
  }
  const std::optional<Vectors> key_vectors = embed_question_keys(plan.to_write, vectors.has_value(), embedder);

  FileWrite write;
  write.key = std::string(key);
  write.content_hash = hash;
  write.stale_ids = std::move(plan.stale);
  write.prior_ids = std::move(plan.prior);
  write.event_time = event_time;
  write.model = embedder.model_name();
  std::size_t offset = 0;
  for (std::size_t i = 0; i < plan.to_write.size(); ++i) {
    ChunkWrite cw;
    cw.chunk = std::move(plan.to_write[i]);
    if (vectors) cw.vector = std::move((*vectors)[i]);
    const std::size_t n = cw.chunk.question_keys.size();
    if (key_vectors && offset + n <= key_vectors->size()) {
      cw.key_vectors.assign(key_vectors->begin() + static_cast<std::ptrdiff_t>(offset),
                            key_vectors->begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    offset += n;
    cw.refs = chunk_refs(cw.chunk.text, root);
    write.chunks.push_back(std::move(cw));
  }

  auto counts = replace_file_chunks(db, write);
  if (!counts) return fail(counts.error());
  (void)clear_prompt_cache(db);
  result.outcome = IndexOutcome::Written;
  result.written = counts->written;
  result.deleted = counts->deleted;
  return result;
}

// The text of a memory file, or why it cannot be indexed.
Result<std::string> read_text(const fs::path& path) {
  auto bytes = errctx::with_context(util::read_file(path), [&] { return errctx::read(path); });
  if (!bytes) return bytes;
  if (!util::is_valid_utf8(*bytes)) return fail(fmt::format("{} is not UTF-8 text", util::path_text(path)));
  return bytes;
}

// The "[memory sync] indexed ..." line: first after 2 s, then at most every 2 s.
class ProgressLine {
 public:
  explicit ProgressLine(const SyncOptions& options) : options_(options), start_(options.now()) {}

  void file_done(std::uint64_t done, std::uint64_t total, std::uint64_t chunks) {
    if (options_.on_file_done) options_.on_file_done();
    const Clock::time_point t = options_.now();
    if (t - start_ < kProgressAfter) return;
    if (last_ && t - *last_ < kProgressEvery) return;
    last_ = t;
    write_stderr_line(fmt::format("[memory sync] indexed {}/{} files ({} chunks)", done, total, chunks));
  }

 private:
  const SyncOptions& options_;
  Clock::time_point start_;
  std::optional<Clock::time_point> last_;
};

}  // namespace

std::vector<Chunk> chunks_to_write(std::vector<Chunk> chunks, const std::set<std::string>& stored,
                                   const std::set<std::string>& unembedded) {
  std::vector<Chunk> out;
  for (Chunk& c : chunks) {
    if (!stored.contains(c.id) || unembedded.contains(c.id)) out.push_back(std::move(c));
  }
  return out;
}

SyncOptions::SyncOptions(Embedder e) : embedder(std::move(e)) {}

std::optional<Vectors> embed_question_keys(std::span<const Chunk> chunks, bool have_vectors,
                                           const Embedder& embedder) {
  if (!have_vectors) return std::nullopt;
  std::vector<std::string> keys;
  for (const Chunk& c : chunks) keys.insert(keys.end(), c.question_keys.begin(), c.question_keys.end());
  if (keys.empty()) return Vectors{};
  auto vectors = checked(embedder.embed_queries(keys), keys.size());
  if (!vectors) {
    write_stderr_line(fmt::format(
        "[memory.sync] question-key embed failed ({}); facts stored unkeyed \u2014 keygen backfill will retry",
        vectors.error().chain()));
    return std::nullopt;
  }
  return std::move(*vectors);
}

Result<IndexResult> index_file(db::Database& db, const fs::path& root, std::string_view key, std::string_view text,
                               bool document_mode, const Embedder& embedder) {
  repair_fts_if_unhealthy(db);
  if (auto st = ensure_path_index(db); !st) return fail(st.error());
  auto result = index_text(db, root, key, text, content_hash(text), document_mode, embedder);
  if (result && result->outcome == IndexOutcome::Written)
    if (auto st = merge_fts(db); !st)
      write_stderr_line(fmt::format("[memory sync] FTS merge failed (non-fatal): {}", st.error().chain()));
  return result;
}

Result<IndexResult> index_path(db::Database& db, const fs::path& root, std::string_view key,
                               const Embedder& embedder) {
  auto text = read_text(root / fs::path(std::string(key)));
  if (!text) return fail(text.error());
  return index_file(db, root, key, *text, false, embedder);
}

Result<SyncReport> sync_workspace(db::Database& db, const fs::path& root, const SyncOptions& options) {
  SyncReport report;
  const bool repaired = repair_fts_if_unhealthy(db);
  if (auto st = ensure_path_index(db); !st) return fail(st.error());

  const fs::path folder = root / "memory";
  std::error_code ec;
  const bool present = fs::is_directory(folder, ec);
  auto listed = present ? options.list_files(root) : Result<std::vector<project::MemoryFile>>{};
  if (!present || !listed) {
    // A folder that is gone or cannot be listed says nothing about which
    // files were removed: purging then would wipe the whole memory.
    report.purge_skipped = true;
    write_stderr_line(
        present ? fmt::format("[memory sync] cannot list {} ({}); purge skipped", util::path_text(folder),
                              listed.error().chain())
                : fmt::format("[memory sync] no memory folder at {}; purge skipped", util::path_text(folder)));
    if (present) return fail(listed.error());
  }
  const std::vector<project::MemoryFile> files = present ? std::move(*listed) : std::vector<project::MemoryFile>{};
  report.files_listed = files.size();

  if (!report.purge_skipped) {
    std::set<std::string> live;
    for (const auto& f : files) live.insert(f.relative);
    for (const std::string& name : archived_log_names(folder / "archive")) live.insert("memory/" + name);
    if (auto purged = purge_missing_files(db, live))
      report.purged_rows = *purged;
    else
      write_stderr_line(fmt::format("[memory sync] purge failed: {}", purged.error().chain()));
  }

  ProgressLine progress(options);
  std::uint64_t done = 0;
  // A file whose size, times and inode are the ones recorded with its
  // watermark is not read: a pass over a folder where one file changed reads
  // that one. After a repair every file is read and hashed again, since the
  // index was found out of step with what the records say.
  const bool trust_records = !repaired;
  std::vector<StatRecord> records;
  for (const auto& file : files) {
    const std::optional<std::string> record = file_stat_record(file.path, std::chrono::system_clock::now());
    if (trust_records && record && stat_unchanged(db, file.relative, *record, options.embedder.usable())) {
      ++report.files_unchanged;
      progress.file_done(++done, files.size(), report.chunks);
      continue;
    }
    auto text = read_text(file.path);
    if (!text) {
      write_stderr_line(fmt::format("[memory sync] skipping {}: {}", file.relative, text.error().chain()));
      report.bad_files.push_back(file.relative);
    } else {
      const std::string hash = content_hash(*text);
      auto r = index_text(db, root, file.relative, *text, hash, false, options.embedder);
      if (!r) return fail(r.error().context(fmt::format("index {}", file.relative)));
      report.chunks += r->produced;
      report.written += r->written;
      switch (r->outcome) {
        case IndexOutcome::Written:
          ++report.files_written;
          break;
        case IndexOutcome::Unchanged:
          ++report.files_unchanged;
          break;
        case IndexOutcome::EmbeddingFailed:
          report.embedding_failed.push_back(file.relative);
          break;
      }
      if (record && r->outcome != IndexOutcome::EmbeddingFailed)
        records.push_back({file.relative, *record, hash});
    }
    progress.file_done(++done, files.size(), report.chunks);
  }
  // Without its record a file is only read again next time.
  if (auto st = record_file_stats(db, records); !st)
    write_stderr_line(fmt::format("[memory sync] file records not kept (non-fatal): {}", st.error().chain()));

  // The triggers on memory_chunks carried every row this pass wrote or
  // deleted into the full-text index inside that row's own transaction; only
  // an index that was repaired (its rows possibly stale before the repair)
  // is rebuilt once more.
  if (repaired) {
    if (auto st = rebuild_fts(db); !st)
      write_stderr_line(fmt::format("[memory sync] FTS rebuild failed (non-fatal): {}", st.error().chain()));
    else
      report.fts_rebuilt = true;
  } else if (report.files_written > 0 || report.purged_rows > 0) {
    report.fts_rebuilt = true;
    if (auto st = merge_fts(db); !st)
      write_stderr_line(fmt::format("[memory sync] FTS merge failed (non-fatal): {}", st.error().chain()));
  }
  (void)clear_prompt_cache(db);
  return report;
}

}  // namespace orv::memory::sync
