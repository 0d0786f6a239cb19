// The error texts of the benches' golden files.
// Each is a context message: the failure it wraps stays beneath it as the
// cause (see util/errctx.h). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::memory_bench {

// Reading the inject-bench golden file.
std::string read_golden_file(const std::filesystem::path& path);
// Reading the retrieval-bench golden file.
std::string golden_file_not_found(const std::filesystem::path& path);

}  // namespace orv::memory_bench
