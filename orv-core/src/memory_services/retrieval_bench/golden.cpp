// Reading and seeding the retrieval golden file; see golden.h.
#include "retrieval_bench/golden.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "config/json_record.h"
#include "memory/embedding_model.h"
#include "memory/embeddings.h"
#include "memory_bench/error_text.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::retrieval_bench {
namespace {

namespace fs = std::filesystem;

// Written into each newly seeded file. A change here does not reach files that exist already,
// because seeding never replaces one.
constexpr std::string_view kStarterNote =
    "This file is the answer key of `mem retrieval-bench`: each entry names a fact, the answer fragments that "
    "prove it came back, and the questions that should return it. Similarity scores only say two texts are "
    "alike; a key says the right memory came back. Add facts you actually ask about, then run `orv-core mem "
    "retrieval-bench`. It starts empty on purpose: seeded example facts made a working install score 14%. It "
    "gates releases because the questions are fixed, so a change of score is a change of the system; the "
    "pipeline itself still wobbles, and `--passes N` reports the spread. It is a development harness whose bar "
    "is calibrated against one corpus and means nothing on another, so you never need to curate it. The "
    "daemon's nightly self-test already writes every miss to .orv/health-regressions.json and re-tests it; "
    "`orv-core mem health` shows it (read its regression count, not its sampled percentage, which swings "
    "74-93% from run to run).";

// The view borrows the string, so the optional has to outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

double model_default_floor(std::string_view model_id) {
  return memory::embeddings::thresholds_for(model_id).relevance_floor;
}

// Takes the setting only when all of it is a finite number: "0.35" is used, while "", " 0.35",
// "0.35x" and "inf" fall back to the model's default. The range is not checked, so "7" is taken as
// it is.
double cosine_floor(std::optional<std::string_view> setting, std::string_view model_id) {
  if (setting) {
    double value = 0;
    const char* end = setting->data() + setting->size();
    const auto [at, ec] = std::from_chars(setting->data(), end, value);
    if (ec == std::errc() && at == end && std::isfinite(value)) return value;
  }
  return model_default_floor(model_id);
}

Result<GoldenFile> load_golden(const fs::path& path) {
  auto text = util::read_file(path);
  // Bad UTF-8 is turned into a failed read, so it leaves by the same path and with the same
  // context as a file that cannot be read.
  if (text && !util::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) return fail(text.error().context(memory_bench::golden_file_not_found(path)));
  // The record reader also takes a record's array form; the file is an
  // object.
  const std::string_view body = util::trim(*text);
  // An empty or blank file also ends here, since it has no opening brace.
  if (!body.starts_with('{'))
    return fail(Error("expected a JSON object").context("golden file is not valid JSON"));
  auto golden = config::json_record::read_text<GoldenFile>(*text);
  if (!golden) return fail(golden.error().context("golden file is not valid JSON"));
  // A file without a floor gets the default of the model active now; the environment setting is
  // read only when seeding.
  if (!golden->floor) golden->floor = model_default_floor(memory::embeddings::active_model_id());
  return *std::move(golden);
}

GoldenFile starter_golden(double floor) {
  GoldenFile golden;
  golden.floor = floor;
  golden.note = std::string(kStarterNote);
  return golden;
}

// Returns false, and writes nothing, when the path is already taken.
Result<bool> seed_golden(const fs::path& path) {
  std::error_code ec;
  // exists() follows links and reports a dangling one as missing; the second check keeps such a
  // link from being taken for a free path.
  if (fs::exists(path, ec) || fs::is_symlink(path, ec)) return false;
  // A folder that cannot be made shows up as the write's failure below.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // The string from env::get lives until the end of this statement, so the view of it is valid
  // during the call.
  const double floor =
      cosine_floor(view(env::get("ORV_MEMORY_COSINE_FLOOR")), memory::embeddings::active_model_id());
  const std::string bytes = config::json_record::to_json(starter_golden(floor)).dump(2) + "\n";
  return util::create_file_atomically(path, bytes);
}

}  // namespace orv::retrieval_bench
