// The three bulk vector passes: the loop of each, its gate, its lock and
// its progress lines. The rows themselves are read and written by
// memory/reembed_rows.cpp.
#include "memory/reembed.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "db/database.h"
#include "memory/bullet_tags.h"
#include "memory/reembed_lock.h"
#include "memory/reembed_rows.h"

namespace orv::memory::reembed {
namespace {

// Runs three batch loops of one shape: fetch rows after a rowid cursor, embed their texts, write
// the batch, then report it. Each public pass starts with begin_pass, which checks the embedder,
// takes the pass lock and returns a Pass; the lock lives in that value, so it is held until the
// pass function returns. The first error ends a pass, and batches written before it stay written.
// reembed_all and swap_model stop at a batch limit as well, while revert goes on until a fetch
// selects nothing.
constexpr std::size_t kCheckpointEvery = 8;
// Start of the rowid cursor. SQLite rowids may be zero or negative, so starting at 0 could pass
// over rows.
constexpr std::int64_t kBeforeFirstRow = std::numeric_limits<std::int64_t>::min();

// Returns a copy in which each callback is filled, so the loops call them without testing. The
// default checkpoint keeps a reference to `db`, so the copy must not outlive the database.
PassOptions with_defaults(db::Database& db, const PassOptions& given) {
  PassOptions o = given;
  if (!o.print)
    o.print = [](const std::string& line) {
      std::fputs((line + "\n").c_str(), stdout);
      // Without the flush, progress lines would sit in the buffer when standard output is a pipe
      // or a file.
      std::fflush(stdout);
    };
  if (!o.checkpoint) o.checkpoint = [&db] { (void)db.checkpoint_truncate(); };
  if (!o.on_batch) o.on_batch = [] {};
  return o;
}

// The pass lock of the database's folder; none for a database without a
// file (an in-memory one has no second user to exclude).
Result<std::optional<PassLock>> lock_for(db::Database& db) {
  auto folder = db.parent_dir();
  if (!folder) return std::optional<PassLock>();
  auto lock = take_pass_lock(*folder);
  if (!lock) return fail(lock.error());
  return std::optional<PassLock>(std::move(*lock));
}

// What a pass holds from its gate to its end: the pass lock, the options
// with their defaults, the batch size and count, the embedder's model.
struct Pass {
  // Empty for a database without a folder. Nothing reads it later; it is kept here for its
  // lifetime alone.
  std::optional<PassLock> lock;
  PassOptions options;
  std::size_t size;
  std::size_t batches;
  std::string model;
};

// Refuses with `refusal` when the embedder is not usable, else takes the
// pass lock.
Result<Pass> begin_pass(db::Database& db, std::size_t batch_size, std::size_t max_batches,
                        const PassOptions& given, std::string_view refusal) {
  // The gate comes before the lock, so a refused pass creates neither the product folder nor the
  // lock file.
  if (!given.embedder.usable()) return fail(std::string(refusal));
  auto lock = lock_for(db);
  if (!lock) return fail(lock.error());
  PassOptions o = with_defaults(db, given);
  // Read before `o` is moved into the Pass below. The one copy is used for the whole run, so each
  // batch is stamped with the same model name.
  std::string model = o.embedder.model_name();
  // A batch size of 4 becomes 16 and one of 5000 becomes 2048; a batch limit of 0 becomes 1.
  return Pass{std::move(*lock), std::move(o), clamp_batch_size(batch_size),
              std::max<std::size_t>(max_batches, 1), std::move(model)};
}

// One vector per text or the failure; a count that does not match is a
// failure too, so that no write ever pairs a row with another's vector.
Result<Vectors> embed_all(const std::function<Result<Vectors>(std::span<const std::string>)>& embed,
                          const std::vector<std::string>& texts) {
  if (texts.empty()) return Vectors{};  // a batch of unreadable rows
  auto vectors = embed(texts);
  if (!vectors) return vectors;
  if (vectors->size() != texts.size())
    return fail(
        fmt::format("the model returned {} vectors for {} texts", vectors->size(), texts.size()));
  return vectors;
}

std::vector<std::string> texts_of(const std::vector<TextRow>& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const TextRow& r : rows) texts.push_back(r.text);
  return texts;
}

// Flattens the cause into the text after `lead`, so the result is a single message rather than a
// nested chain.
Error embed_failure(std::string_view lead, const Error& cause) {
  return Error(fmt::format("{}{}", lead, cause.chain()));
}

// The rows of one table a model swap moves, and how it reads, embeds and
// writes them.
struct SwapTable {
  Result<Batch> (*fetch)(db::Database&, std::string_view model, std::int64_t after,
                         std::size_t limit);
  Status (*write)(db::Database&, std::span<const TextRow>, const Vectors&, std::string_view model);
  // A reference, not a copy: it points into the options held by the Pass, which must outlive the
  // table.
  const std::function<Result<Vectors>(std::span<const std::string>)>& embed;
  std::string_view embed_failed;  // lead of the error when embedding fails
  // Checked at compile time against its argument. The type is a reference because fmt::format
  // deduces one when it is handed the lvalue `migrated`.
  fmt::format_string<std::uint64_t&> progress;
};

// Moves up to `batches` batches of one table's rows to `model`, adding each
// batch's rows to `migrated` once written.
Status swap_table(db::Database& db, const PassOptions& o, const std::string& model,
                  std::size_t size, std::size_t batches, const SwapTable& table,
                  std::uint64_t& migrated) {
  std::int64_t after = kBeforeFirstRow;
  for (std::size_t n = 1; n <= batches; ++n) {
    auto batch = table.fetch(db, model, after, size);
    if (!batch) return fail(batch.error());
    // Tests the number of rows selected, not of rows read: a batch may hold only unreadable rows,
    // and testing `rows` would then end the loop with later rows still waiting.
    if (batch->selected == 0) break;
    // Taken from the batch as a whole, so unreadable rows are passed over and not fetched again in
    // this run.
    after = batch->last_rowid;
    const std::vector<TextRow>& rows = batch->rows;
    auto vectors = embed_all(table.embed, texts_of(rows));
    if (!vectors) return fail(embed_failure(table.embed_failed, vectors.error()));
    if (auto w = table.write(db, rows, *vectors, model); !w) return fail(w.error());
    o.on_batch();
    // Counted only after the write succeeded, so the total never includes a batch that failed.
    migrated += rows.size();
    o.print(fmt::format(table.progress, migrated));
    // n starts at 1, so this runs after batches 8, 16, 24 and so on.
    if (n % kCheckpointEvery == 0) o.checkpoint();
  }
  return {};
}

}  // namespace

std::size_t clamp_batch_size(std::size_t batch_size) {
  return std::clamp<std::size_t>(batch_size, 16, 2048);
}

PassOptions::PassOptions(sync::Embedder e) : embedder(std::move(e)) {}

Result<ReembedReport> reembed_all(db::Database& db, std::size_t batch_size, std::size_t max_batches,
                                  const PassOptions& given) {
  auto pass = begin_pass(db, batch_size, max_batches, given,
                         "mem reembed requires the embedder (ORT_DYLIB_PATH unset) — refusing to "
                         "strip without re-embedding");
  if (!pass) return fail(pass.error());
  const PassOptions& o = pass->options;
  const std::size_t size = pass->size, batches = pass->batches;
  const std::string& model = pass->model;

  ReembedReport report;
  std::int64_t after = kBeforeFirstRow;
  for (std::size_t n = 1; n <= batches; ++n) {
    auto batch = fetch_legacy_batch(db, after, size);
    if (!batch) return fail(batch.error());
    if (batch->selected == 0) break;
    after = batch->last_rowid;
    std::vector<TextRow>& rows = batch->rows;

    // Each batch is split in two: changed rows carry id, old text and stripped text, while
    // unchanged rows need only their id and get no new vector.
    std::vector<RewrittenRow> rewritten;
    std::vector<std::string> unchanged;
    // The loop moves the strings out of `rows`, but the elements stay, so rows.size() is still
    // right for the report below. The texts must not be read from `rows` after this.
    for (TextRow& row : rows) {
      std::string stripped = memory::strip_bullet_tags(row.text);
      if (stripped == row.text)
        unchanged.push_back(std::move(row.id));
      else
        rewritten.push_back({std::move(row.id), std::move(row.text), std::move(stripped)});
    }
    Vectors vectors;
    // Built in the order of `rewritten`, so vector i belongs to rewritten[i]. When nothing changed
    // the embedder is not called and `vectors` stays empty.
    if (!rewritten.empty()) {
      std::vector<std::string> texts;
      texts.reserve(rewritten.size());
      for (const RewrittenRow& r : rewritten) texts.push_back(r.stripped);
      auto embedded = embed_all(o.embedder.embed_documents, texts);
      if (!embedded)
        return fail(embed_failure("reembed embed_batch failed (batch untouched, rerun to resume): ",
                                  embedded.error()));
      vectors = std::move(*embedded);
    }
    // Runs even when no row was rewritten, since the unchanged ids are part of the write too.
    if (auto w = write_reembed_batch(db, rewritten, vectors, unchanged, model); !w)
      return fail(w.error());
    o.on_batch();

    // The first figure is the sum of the other two: a batch of 256 readable rows with 200 changed
    // adds 256, 200 and 56.
    report.processed += rows.size();
    report.rewritten += rewritten.size();
    report.unchanged += unchanged.size();
    o.print(fmt::format("[reembed] batch {}: {} rewritten, {} no-op ({} total this run)", n,
                        rewritten.size(), unchanged.size(), report.processed));
    if (n % kCheckpointEvery == 0) o.checkpoint();
  }
  o.checkpoint();
  auto remaining = remaining_legacy_count(db);
  // By now the batches are written, so an error from here means only that the count failed, not
  // that the work was lost.
  if (!remaining) return fail(remaining.error());
  report.remaining = *remaining;
  return report;
}

Result<SwapReport> swap_model(db::Database& db, std::size_t batch_size, std::size_t max_batches,
                              const PassOptions& given) {
  auto pass = begin_pass(db, batch_size, max_batches, given,
                         "mem reembed --swap-model requires the embedder (ORT_DYLIB_PATH unset)");
  if (!pass) return fail(pass.error());
  const PassOptions& o = pass->options;
  const std::size_t size = pass->size, batches = pass->batches;
  const std::string& model = pass->model;

  SwapReport report;
  const SwapTable chunks{&fetch_swap_chunk_batch, &write_swap_chunk_batch,
                         o.embedder.embed_documents,
                         "swap-model embed failed (batch untouched, rerun to resume): ",
                         "[reembed] swap-model chunks: {} migrated so far…"};
  // Chunks go first, and an error here leaves the keys unstarted. Each call gets the full limit
  // and its own cursor, so a limit of 10 allows up to 20 batches in all.
  if (auto s = swap_table(db, o, model, size, batches, chunks, report.chunks_migrated); !s)
    return fail(s.error());
  // Keys use embed_queries where chunks use embed_documents; exchanging the two would put vectors
  // in the wrong space without any error.
  const SwapTable keys{&fetch_swap_key_batch, &write_swap_key_batch, o.embedder.embed_queries,
                       "swap-model key embed failed (batch untouched, rerun to resume): ",
                       "[reembed] swap-model keys: {} migrated so far…"};
  if (auto s = swap_table(db, o, model, size, batches, keys, report.keys_migrated); !s)
    return fail(s.error());
  o.checkpoint();
  report.remaining = remaining_swap_count(db, model);
  return report;
}

Result<std::uint64_t> revert(db::Database& db, std::size_t batch_size, const PassOptions& given) {
  // The 1 only fills the batch limit, which this pass does not read: its loop has no upper bound.
  auto pass = begin_pass(db, batch_size, 1, given,
                         "mem reembed --revert requires the embedder (ORT_DYLIB_PATH unset)");
  if (!pass) return fail(pass.error());
  const PassOptions& o = pass->options;
  const std::size_t size = pass->size;
  const std::string& model = pass->model;

  std::uint64_t restored = 0;
  std::int64_t after = kBeforeFirstRow;
  for (;;) {
    auto batch = fetch_revert_batch(db, after, size);
    if (!batch) return fail(batch.error());
    if (batch->selected == 0) break;
    after = batch->last_rowid;
    const std::vector<TextRow>& rows = batch->rows;
    auto vectors = embed_all(o.embedder.embed_documents, texts_of(rows));
    if (!vectors) return fail(embed_failure("revert embed_batch failed: ", vectors.error()));
    if (auto w = write_revert_batch(db, rows, *vectors, model); !w) return fail(w.error());
    o.on_batch();
    restored += rows.size();
    o.print(fmt::format("[reembed] revert: {} restored so far…", restored));
  }
  // Reached only after a fetch that selected nothing. Any failed batch returns earlier, so this
  // clearing step never follows a partial run.
  if (auto cleared = clear_legacy_shadows(db); !cleared) return fail(cleared.error());
  o.checkpoint();
  return restored;
}

}  // namespace orv::memory::reembed
