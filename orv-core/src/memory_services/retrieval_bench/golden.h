// The retrieval bench's golden file (.orv/retrieval-golden.json): the answer
// key from questions to the facts they should bring back, with the floor,
// pass bar and lenient switch that grade it. Reading it whole, the floor a
// file without one grades at, and seeding the starter file.
// Blocking file access on the caller's thread; no shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/bench_records.h"
#include "util/error.h"

namespace orv::retrieval_bench {

// The file as written: keys in declaration order. `floor` is absent when
// the file has none; load_golden fills it in.
struct GoldenFile {
  static constexpr std::string_view kName = "GoldenFile";
  static constexpr bool kStrictArray = true;
  std::optional<double> floor;
  double pass_bar = 0.9;
  bool lenient = false;
  std::optional<std::string> note;
  std::vector<records::GoldenEntry> entries;
  void fields(auto& f) {
    f("floor", floor);
    f("pass_bar", pass_bar);
    f("lenient", lenient);
    f("note", note);
    f.required("entries", entries);
  }
  friend bool operator==(const GoldenFile&, const GoldenFile&) = default;
};

// The floor a file without one grades at: 0.30 for the default embedding
// model "all-MiniLM-L6-v2", 0.40 for any other.
double model_default_floor(std::string_view model_id);

// The floor of the starter file and of `mem health`: `setting`
// (ORV_MEMORY_COSINE_FLOOR) when it reads whole as a finite number, else
// the default of `model_id`.
double cosine_floor(std::optional<std::string_view> setting, std::string_view model_id);

// The file at `path`, its floor always set (the active model's default
// when the file has none). Fails with "golden file not found: {path} (run
// `mem retrieval-bench --init` to seed one)" when it cannot be read, and
// with "golden file is not valid JSON" over the reader's message when it is
// not one JSON object of this shape followed by white space only.
Result<GoldenFile> load_golden(const std::filesystem::path& path);

// The starter file: `floor`, pass bar 0.9, not lenient, the explanatory
// note and no entries.
GoldenFile starter_golden(double floor);

// Writes the starter file at `path` (two-space JSON and a line end) with
// the floor of ORV_MEMORY_COSINE_FLOOR or the active model, creating its
// folders, and answers true. Anything already at `path` is left alone and
// the answer is false; the file is created exclusively, so one made in
// between is never replaced.
Result<bool> seed_golden(const std::filesystem::path& path);

}  // namespace orv::retrieval_bench
