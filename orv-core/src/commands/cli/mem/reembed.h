// `mem reembed`: one of the bulk vector passes over memory.db (the model
// swap, the revert of the header clean-up, its dry-run preview, the clean-up
// itself), with the lines that report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory::reembed {
struct PassOptions;
}
namespace orv::memory::embeddings {
struct SwapProbe;
}

namespace orv::cli::mem {

// A text as a preview line shows it: line breaks as blanks, at most 160
// characters, "…" after a cut.
std::string preview_text(const std::string& text);

struct ReembedRequest {
  std::size_t batch_size = 256;
  std::size_t batches = 100000;
  bool dry_run = false;
  bool revert = false;
  bool swap_model = false;
};

// What a run is given besides the request: the passes' options and the
// probe run after a drained swap. Empty members mean the process's own
// (memory::reembed::PassOptions(), memory::embeddings::swap_probe).
struct ReembedSeams {
  const memory::reembed::PassOptions* pass = nullptr;
  std::function<Result<memory::embeddings::SwapProbe>()> probe;
};

// The smallest probe cosine a drained swap accepts.
inline constexpr double kSwapProbeFloor = 0.95;

// Opens memory.db at `memory_db` (read-write) and runs exactly one pass,
// chosen in the order swap-model, revert, dry-run, clean-up; prints its
// lines on `out`. A pass that refuses (no embedding runtime) or fails is
// the error.
Status reembed(const std::filesystem::path& memory_db, const ReembedRequest& request,
               std::ostream& out, const ReembedSeams& seams = {});

}  // namespace orv::cli::mem
