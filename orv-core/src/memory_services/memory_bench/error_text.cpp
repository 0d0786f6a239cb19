// The wording of this module's context messages.
#include "memory_bench/error_text.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orv::memory_bench {

// Both functions only build text and do not touch the file; the second also names the command that
// creates a golden file.
std::string read_golden_file(const std::filesystem::path& path) {
  return "read golden file " + util::path_text(path);
}

std::string golden_file_not_found(const std::filesystem::path& path) {
  return fmt::format("golden file not found: {} (run `mem retrieval-bench --init` to seed one)",
                     util::path_text(path));
}

}  // namespace orv::memory_bench
