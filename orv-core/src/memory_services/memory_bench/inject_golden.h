// The inject bench's golden file (.orv/inject-golden.json): reading it, and
// seeding a starter file with placeholder cases for the person to edit.
// Blocking file access on the caller's thread; no shared state.
#pragma once

#include <filesystem>

#include "records/bench_records.h"
#include "util/error.h"

namespace orv::memory_bench {

// The golden file at `path`. Fails with "read golden file <path>" over the
// read error (bytes that are not UTF-8 included), or with "inject-golden
// file is not valid JSON" over the reader's message.
Result<records::InjectGolden> load_inject_golden(const std::filesystem::path& path);

// The starter cases: every "EDIT-ME: " text is a placeholder.
records::InjectGolden starter_inject_golden();

// Writes the starter file at `path` (two-space JSON, no final line end),
// creating its folders, and answers true. Anything already at `path` (a
// file or folder, valid or not) is left alone and the answer is false; the
// file is created exclusively, so one made in between is never replaced.
Result<bool> inject_golden_template(const std::filesystem::path& path);

}  // namespace orv::memory_bench
