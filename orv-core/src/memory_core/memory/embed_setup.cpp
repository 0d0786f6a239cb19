// What a session of the embedding models is set up with: the model folder
// and its link-stub repair, the execution providers, the chunk ceiling that
// follows from the model's window, and the process's ONNX Runtime
// environment with its one global intra-op pool.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "memory/embed_seams.h"
#include "memory/embed_state.h"
#include "memory/embeddings.h"
#include "memory/stderr_line.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::embeddings {
namespace {
namespace fs = std::filesystem;

// Works out from environment variables where model files live, which execution providers a session
// gets, how long a chunk may be and how many threads the shared ONNX Runtime pool has. Numeric
// settings that do not parse fall back to a default instead of failing. The link repair walks the
// cache folder and swaps small text stubs for the blobs they name. init_ort_env settles the thread
// count, then commits the pool under the lock of one process-wide cell; once that cell is marked
// committed, later calls only report it.
constexpr std::uintmax_t kMaxStubBytes = 512;
constexpr std::string_view kStubLead = "../../blobs/";
constexpr std::size_t kDefaultChunkCeiling = 600;
constexpr std::uint64_t kMinChunkCeiling = 40;
constexpr unsigned kMaxIntraThreads = 12;

// A variable that is set, valid text and not blank, as given.
std::optional<std::string> non_blank(std::string_view name) {
  auto value = env::get(name);
  if (!value || util::trim(*value).empty()) return std::nullopt;
  return value;
}

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The blob a snapshot file names when it is a link stub.
std::optional<std::string> stub_target(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a real link is seen as a link and left alone instead
  // of being judged by the blob behind it.
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec || fs::is_directory(status) || fs::is_symlink(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, ec);
  // The size is checked before reading, so a full model file is not pulled into memory just to be
  // rejected.
  if (ec || size > kMaxStubBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  const std::string_view text = util::trim(content);
  // The lead is 12 characters long, so this demands at least one character after it. is_hex
  // accepts an empty text, and without this check a bare lead would name the blobs folder itself.
  if (text.size() <= 12 || !text.starts_with(kStubLead)) return std::nullopt;
  const std::string_view hash = text.substr(kStubLead.size());
  if (!is_hex(hash)) return std::nullopt;
  return std::string(hash);
}

// The entries of a folder; nothing when it cannot be listed.
std::vector<fs::path> entries_of(const fs::path& folder) {
  // The list is complete before the caller acts on it, so the files repair_one creates and renames
  // in the same folder cannot disturb the walk. An error part way keeps the entries found so far.
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

bool repair_one(const fs::path& file, const fs::path& blob) {
  std::error_code ec;
  if (!fs::exists(blob, ec)) return false;
  fs::path temp = file;
  // The copy is made beside the file (model.onnx gives model.orv-repair) and renamed over it only
  // when whole, so a failed copy leaves the stub in place for a later call to retry.
  temp.replace_extension("orv-repair");
  if (!fs::copy_file(blob, temp, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// The environment this process committed, kept for the life of the process.
struct OrtEnvCell {
  std::mutex mu;
  bool committed = false;  // guarded by mu
  unsigned threads = 0;    // guarded by mu
};
OrtEnvCell& ort_env_cell() {
  static OrtEnvCell cell;
  return cell;
}

OrtEnvCommitter& committer_override() {
  static OrtEnvCommitter committer;
  return committer;
}

}  // namespace

fs::path embed_cache_dir() {
  // The first variable that is not blank wins, and its value is used untrimmed: " /a " stays " /a
  // ".
  if (auto dir = non_blank(embed_runner::kCacheDirEnv)) return fs::path(*dir);
  if (auto dir = non_blank(embed_runner::kCachePathEnv)) return fs::path(*dir);
  return project::resolve_install_root() / embed_runner::kHiddenCacheFolder;
}

std::size_t repair_link_stubs(const fs::path& cache_dir) {
  std::size_t repaired = 0;
  for (const fs::path& model : entries_of(cache_dir)) {
    // A stray plain file or a model folder without snapshots lists as empty here and is passed
    // over.
    for (const fs::path& revision : entries_of(model / "snapshots")) {
      for (const fs::path& file : entries_of(revision)) {
        const auto hash = stub_target(file);
        if (hash && repair_one(file, model / "blobs" / *hash)) ++repaired;
      }
    }
  }
  return repaired;
}

std::vector<embed_runner::ExecutionProvider> execution_providers_for(std::string_view variable) {
  embed_runner::ExecutionProvider cpu{"CPU", {}};
  // Just the exact value 0 adds CoreML; unset, empty or 00 leaves the CPU provider alone.
  if (env::get(variable) != "0") return {std::move(cpu)};
  embed_runner::ExecutionProvider coreml{"CoreML",
                                         {{"MLComputeUnits", "ALL"},
                                          {"ModelFormat", "MLProgram"},
                                          {"SpecializationStrategy", "FastPrediction"}}};
  return {std::move(coreml), std::move(cpu)};
}

std::vector<embed_runner::ExecutionProvider> execution_providers() {
  return execution_providers_for("ORV_MEMORY_EMBED_CPU");
}

std::size_t chunk_ceiling(std::optional<std::string_view> setting, std::string_view model_id) {
  const auto parsed = util::parse_u64(setting);
  // A number below 40 counts as no setting: 39 gives 600, not 40.
  const std::size_t ceiling = parsed && *parsed >= kMinChunkCeiling
                                  ? static_cast<std::size_t>(*parsed)
                                  : kDefaultChunkCeiling;
  const std::size_t window = model_id == "all-MiniLM-L6-v2" ? 768 : 1536;
  // The default of 600 lies below both windows, so only an explicit setting can be clamped: 2000
  // for all-MiniLM-L6-v2 warns and gives 768, while 768 passes in silence.
  if (window >= ceiling) return ceiling;
  write_stderr_line(
      fmt::format("[chunker] chunk ceiling {} exceeds the {} embedder's usable window (~{} chars) "
                  "— clamping to {}. Text past "
                  "the window embeds as if unread.",
                  ceiling, model_id, window, window));
  return window;
}

std::size_t max_chunk_chars() {
  // Computed on the first call and kept, so later changes to the variable or the active model have
  // no effect here, and the clamp warning is not repeated.
  static const std::size_t chars = [] {
    const auto setting = env::get("ORV_MEMORY_MAX_CHUNK_CHARS");
    return chunk_ceiling(setting ? std::optional<std::string_view>(*setting) : std::nullopt,
                         active_embed_model().model_id);
  }();
  return chars;
}

unsigned default_intra_threads(unsigned processors) {
  // Zero is what hardware_concurrency gives when the count is unknown.
  if (processors == 0) return 4;
  // Signed arithmetic keeps one processor from wrapping round: 1 - 2 is -1, which clamps to 4.
  // Seven processors give 5, and 32 give 8.
  const long n = static_cast<long>(processors) - 2;
  return static_cast<unsigned>(std::clamp(n, 4L, 8L));
}

unsigned intra_threads(std::optional<std::string_view> setting, unsigned default_threads) {
  const auto parsed = util::parse_u64(setting);
  if (!parsed) return default_threads;
  if (*parsed == 0) return 1;
  // The limit is applied to the 64-bit value before it is narrowed, so a huge setting ends at 12
  // and not at its low bits.
  return *parsed > kMaxIntraThreads ? kMaxIntraThreads : static_cast<unsigned>(*parsed);
}

bool init_ort_env(std::string_view prefix, bool verbose) {
  if (!ort_dylib_usable()) return false;
  const unsigned processors = std::thread::hardware_concurrency();
  const auto setting = env::get("ORV_ORT_INTRA_THREADS");
  const unsigned threads =
      intra_threads(setting ? std::optional<std::string_view>(*setting) : std::nullopt,
                    default_intra_threads(processors));

  OrtEnvCell& cell = ort_env_cell();
  // Held through the commit, so that two threads starting together cannot both try to create the
  // environment.
  std::lock_guard lock(cell.mu);
  // A pool this process committed earlier is the one in force: say so, as
  // the first commit would have, rather than warn about a foreign one.
  OrtEnvCommit outcome;
  if (cell.committed) {
    outcome = {OrtEnvCommit::Kind::Committed, cell.threads, {}};
  } else {
    const OrtEnvCommitter& committer = committer_override();
    outcome = committer ? committer(threads) : detail::commit_global_ort_env(threads);
    // Only a success is recorded. After AlreadyPresent or Failed the next call runs the committer
    // again and warns again.
    if (outcome.kind == OrtEnvCommit::Kind::Committed) {
      cell.committed = true;
      cell.threads = outcome.threads;
    }
  }
  switch (outcome.kind) {
    case OrtEnvCommit::Kind::Committed:
      if (verbose) {
        write_stderr_line(fmt::format(
            "{} ort: sessions share one global pool ({} intra-op threads, spinning off)", prefix,
            cell.threads));
      }
      break;
    case OrtEnvCommit::Kind::AlreadyPresent:
      // The processor count is printed, not the configured thread count, because the pool carrying
      // that setting was not applied.
      write_stderr_line(
          fmt::format("{} WARN ort: environment was initialised before the global pool was "
                      "configured — per-session pools ({} "
                      "threads each) are in effect",
                      prefix, processors));
      break;
    case OrtEnvCommit::Kind::Failed:
      write_stderr_line(fmt::format(
          "{} WARN ort: global thread pool not configured ({}) — per-session pools in effect",
          prefix, outcome.error));
      break;
  }
  // True means that the library file was found, even when the pool could not be configured.
  return true;
}

void set_ort_env_committer(OrtEnvCommitter committer) {
  committer_override() = std::move(committer);
}

void reset_ort_env_for_testing() {
  OrtEnvCell& cell = ort_env_cell();
  std::lock_guard lock(cell.mu);
  // Clears this record alone; an environment already committed to the runtime is not undone.
  cell.committed = false;
  cell.threads = 0;
}

}  // namespace orv::memory::embeddings
