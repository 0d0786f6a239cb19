// `mem keygen`; see keygen.h.
#include "cli/mem/keygen.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "cli/cold_errors.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "memory/keygen_cycle.h"
#include "memory/keygen_regen.h"
#include "selftest/regressions.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cli::mem {

using memory::keygen::KeygenCounts;

// The cycle is passed in as a function, so the loop can be tested without a database or a model.
// The totals cover the cycles that succeeded, even when a later one fails.
KeygenCounts run_keygen_cycles(std::uint32_t batches, const KeygenCycle& cycle, std::ostream& out,
                               std::ostream& err) {
  const std::uint32_t count = std::max<std::uint32_t>(batches, 1);
  KeygenCounts total;
  for (std::uint32_t n = 1; n <= count; ++n) {
    auto done = cycle();
    if (!done) {
      err << "[keygen] cycle failed: " << done.error().chain() << '\n';
      // Leaves the loop instead of the function, so the closing line still reports what the
      // earlier cycles wrote.
      break;
    }
    // Added before the check for an empty cycle, so facts handled without gaining a key still
    // count in the total.
    total.facts += done->facts;
    total.keys += done->keys;
    if (batches >= 2)
      out << fmt::format("[keygen] cycle {}/{}: {} keys / {} facts\n", n, count, done->keys, done->facts);
    // Zero keys is the stop signal, whatever the number of facts. With 5 batches and an empty
    // second cycle, the remaining three never run.
    if (done->keys == 0) {
      out << "[keygen] nothing unkeyed — backlog drained.\n";
      break;
    }
  }
  out << fmt::format("[keygen] done — {} key(s) across {} fact(s)\n", total.keys, total.facts);
  return total;
}

Status keygen(const std::filesystem::path& memory_db, const std::filesystem::path& root,
              std::uint32_t batches, bool regen_misses, std::ostream& out, std::ostream& err) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto loaded = config::memory_config::MemoryConfig::load();
  const config::memory_config::MemoryConfig config =
      loaded ? *std::move(loaded) : config::memory_config::MemoryConfig{};

  if (!regen_misses) {
    // A failing cycle is reported on `err` by the loop and not through this Status, and the
    // returned totals are not needed here.
    run_keygen_cycles(
        batches, [&] { return memory::keygen::run_keygen_cycle(**db, config); }, out, err);
    return {};
  }

  // Regeneration works from the list of recorded failures under the project root and ignores
  // `batches`.
  const std::filesystem::path file = mem_health::regressions_path(root);
  // The reader's own error is the bare reason; the command names the file.
  if (auto text = util::read_file(file); !text) return fail(read_failed(file, text.error().chain()));
  auto targets = memory::keygen::regen_targets(file);
  if (!targets) return fail(targets.error());
  out << fmt::format("[keygen] regen-misses: {} still-failing target(s) from {}\n", targets->size(),
                     util::path_text(file));
  // Flushed so that the number of targets is visible while the regeneration below is still
  // running.
  out.flush();
  // Only the listed targets are handed over, in a single pass; the cycle loop is not involved.
  auto regen = memory::keygen::regen_confused_keys(**db, config, *targets);
  if (!regen) return fail(regen.error());
  out << fmt::format(
      "[keygen] regen done — {} key(s) across {} fact(s); re-run `mem health --runs 2` to grade.\n",
      regen->keys, regen->facts);
  return {};
}

}  // namespace orv::cli::mem
