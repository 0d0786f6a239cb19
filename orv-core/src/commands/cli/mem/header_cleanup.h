// The preview of the memory header clean-up that `mem reembed` runs: how
// many chunks in the old extraction format the strip would change, with a
// few before-and-after samples. Reads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::mem {

struct CleanupSample {
  std::string before;
  std::string after;
  friend bool operator==(const CleanupSample&, const CleanupSample&) = default;
};

struct CleanupPreview {
  std::uint64_t would_change = 0;
  std::uint64_t unchanged = 0;
  std::vector<CleanupSample> samples;  // the first `sample_limit` changes, in reading order
};

// Reads every chunk the re-embedding pass would pick up and compares its
// text with its stripped form. A database error is the error; a row that
// does not read as text is passed over.
Result<CleanupPreview> header_cleanup_preview(db::Database& memory, std::size_t sample_limit);

}  // namespace orv::cli::mem
