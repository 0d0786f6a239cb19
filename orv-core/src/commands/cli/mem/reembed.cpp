// `mem reembed`; see reembed.h.
#include "cli/mem/reembed.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>

#include "cli/mem/header_cleanup.h"
#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "memory/reembed.h"
#include "util/progress.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

// Renews the vectors stored in memory.db, restores earlier rows, or previews a header cleanup,
// depending on the request. The entry function opens the database, settles which pass options
// apply and runs one mode. The swap and the plain pass may stop with rows remaining, and a rerun
// continues them. A swap with nothing left must also pass a similarity probe before it is reported
// complete.
constexpr std::size_t kPreviewSamples = 10;
// Counted in characters, not bytes.
constexpr std::size_t kPreviewChars = 160;

Status swap(db::Database& db, const ReembedRequest& r, const memory::reembed::PassOptions& pass,
            const ReembedSeams& seams, std::ostream& out) {
  // The key tables appear with the first key cycle, and the swap walks
  // them too; a swap that is refused for want of a runtime writes nothing.
  if (pass.embedder.usable())
    if (auto keys = memory::keygen::ensure_key_tables_locked(db); !keys) return fail(keys.error());
  auto report = memory::reembed::swap_model(db, r.batch_size, r.batches, pass);
  if (!report) return fail(report.error());
  const std::string model = pass.embedder.model_name();
  out << fmt::format(
      "[reembed] swap-model → '{}': {} chunk vector(s) + {} key vector(s) migrated, {} remaining.\n", model,
      report->chunks_migrated, report->keys_migrated, report->remaining);
  // An unfinished swap is a success and skips the probe, which is meant for the state with nothing
  // remaining.
  if (report->remaining > 0) {
    out << "[reembed] rerun `mem reembed --swap-model` to continue (resumable).\n";
    return {};
  }
  // A probe handed in by the caller replaces the real one.
  auto probe = seams.probe ? seams.probe() : memory::embeddings::swap_probe();
  if (!probe)
    return fail(fmt::format("swap drained but probe embed failed: {}. Not persisting.", probe.error().chain()));
  out << fmt::format("[reembed] verbatim-key probe cosine={:.4f}\n", probe->similarity);
  // A cosine equal to the floor passes. Nothing here undoes the migration when the probe fails;
  // only the error is returned.
  if (probe->similarity < kSwapProbeFloor)
    return fail(fmt::format(
        "swap drained but probe failed (cosine={:.4f}, need ≥ {:.2f}). Not treating as complete — check "
        "ORT/model cache, then rerun.",
        probe->similarity, kSwapProbeFloor));
  out << fmt::format("[reembed] vault fully on '{}' — restart the daemon so search adopts it.\n", model);
  return {};
}

}  // namespace

std::string preview_text(const std::string& text) {
  std::string flat;
  flat.reserve(text.size());
  // Each line break becomes a blank so that a sample stays on one output line; a carriage return
  // with a line feed gives two blanks.
  for (char c : text) flat += (c == '\n' || c == '\r') ? ' ' : c;
  // The bytes are made valid before the count, so that the length and the cut below work on whole
  // characters.
  const std::string valid = util::to_valid_utf8(flat);
  // A text of 160 characters comes back whole; one of 161 is cut to 160 and gains the ellipsis.
  if (util::utf8_length(valid) <= kPreviewChars) return valid;
  return util::first_chars(valid, kPreviewChars) + "…";
}

Status reembed(const std::filesystem::path& memory_db, const ReembedRequest& r, std::ostream& out,
               const ReembedSeams& seams) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // The process's models; each written batch tells the watchdog the pass
  // is alive, as a whole run can outlast its limit.
  std::optional<memory::reembed::PassOptions> own;
  if (!seams.pass) {
    own.emplace();
    own->on_batch = [] { util::mark_progress(); };
  }
  // The reference points either into the caller's seams or at the local object above, which
  // therefore has to live until the function returns.
  const memory::reembed::PassOptions& pass = seams.pass ? *seams.pass : *own;

  // The first flag set wins, in the order swap, revert, dry run; the plain pass runs when none is
  // set.
  if (r.swap_model) return swap(**db, r, pass, seams, out);
  if (r.revert) {
    auto restored = memory::reembed::revert(**db, r.batch_size, pass);
    if (!restored) return fail(restored.error());
    out << fmt::format("[reembed] revert complete — {} row(s) restored from legacy_text, shadow column cleared.\n",
                       *restored);
    return {};
  }
  if (r.dry_run) {
    auto preview = header_cleanup_preview(**db, kPreviewSamples);
    if (!preview) return fail(preview.error());
    out << fmt::format("[reembed] dry run: {} row(s) would be stripped+re-embedded, {} candidate(s) are no-ops.\n",
                       preview->would_change, preview->unchanged);
    for (const CleanupSample& sample : preview->samples)
      out << "  BEFORE " << preview_text(sample.before) << "\n  AFTER  " << preview_text(sample.after) << '\n';
    return {};
  }
  auto report = memory::reembed::reembed_all(**db, r.batch_size, r.batches, pass);
  if (!report) return fail(report.error());
  out << fmt::format("[reembed] done — {} scanned, {} stripped+re-embedded, {} no-ops, {} remaining.\n",
                     report->processed, report->rewritten, report->unchanged, report->remaining);
  // Remaining rows do not make the status a failure; this printed line is the sign that another
  // run is needed.
  if (report->remaining > 0) out << "[reembed] rerun `mem reembed` to continue (resumable).\n";
  return {};
}

}  // namespace orv::cli::mem
