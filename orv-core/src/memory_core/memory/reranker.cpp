// The reranker's model slot, its failure memo, the background load and the
// switch that decides whether searches rerank at all.
#include "memory/reranker.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "config/memory_config.h"
#include "memory/embeddings.h"
#include "memory/last_use.h"
#include "memory/model_loader.h"
#include "memory/reranker_seams.h"
#include "memory/spawn_detached.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::memory::search {

namespace detail {
// `mu` is held for a whole load and a whole scoring call. `poisoned` marks a
// holder that failed inside (an exception from the runner): the model may be
// half-changed, so every later request is refused.
struct RerankerSlot {
  std::mutex mu;
  bool poisoned = false;                              // guarded by mu
  std::unique_ptr<embed_runner::CrossEncoder> model;  // guarded by mu
};
}  // namespace detail

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Passages scored per runner call; 600 passages go out as 256, 256 and 88.
constexpr std::size_t kPairsPerBatch = 256;
constexpr std::size_t kMaxPairTokens = 512;
constexpr unsigned kMinAutoProcessors = 8;
constexpr std::string_view kStillLoading =
    "reranker is still loading — using keyword + vector order for now";

// Built on first use, and the same object for the life of the process, so the pointer kept in a
// RerankerAccess stays valid.
detail::RerankerSlot& slot() {
  static detail::RerankerSlot s;
  return s;
}

// Has its own mutex so that a past failure can be read without waiting for the slot's lock, which
// may be held for a whole download. Where both are held, the slot's lock is taken first; keep that
// order.
struct Memo {
  std::mutex mu;
  std::optional<std::string> text;  // guarded by mu; never cleared once set
};
Memo& memo() {
  static Memo m;
  return m;
}

LastUse& last_use() {
  static LastUse l;
  return l;
}

std::atomic<bool> g_background_mode{false};
// Mirrors whether the slot holds a model, so requests can ask without the slot's lock. It is
// raised and lowered with that lock held.
std::atomic<bool> g_loaded{false};
// Claimed by whoever starts the background thread and released by the thread as its last act.
std::atomic<bool> g_loading{false};
std::atomic<bool> g_cache_notice_written{false};

std::optional<std::string> remembered_failure() {
  std::lock_guard lock(memo().mu);
  return memo().text;
}

void remember_failure(const std::string& text) {
  std::lock_guard lock(memo().mu);
  memo().text = text;
}

embed_runner::CatalogModel catalog_model(RerankModel model) {
  switch (model) {
    case RerankModel::BgeV2M3:
      return embed_runner::CatalogModel::RerankBgeV2M3;
    case RerankModel::JinaTurbo:
      return embed_runner::CatalogModel::RerankJinaTurbo;
    case RerankModel::BgeBase:
      break;
  }
  return embed_runner::CatalogModel::RerankBgeBase;
}

// The environment variable wins over memory.toml. A blank value in either counts as unset, and a
// config that fails to load counts as having no key. Both results are copied into a string because
// the trimmed view points into a local.
std::optional<std::string> configured_key() {
  if (auto value = env::get("ORV_MEMORY_RERANK_MODEL")) {
    const std::string_view key = util::trim(*value);
    if (!key.empty()) return std::string(key);
  }
  auto config = config::memory_config::MemoryConfig::load();
  if (!config || !config->daemon) return std::nullopt;
  const std::string_view key = util::trim(config->daemon->rerank_model);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// Loads into the slot, whose lock the caller holds.
Status load_into(detail::RerankerSlot& s) {
  // Chosen anew for each load, so a load after unload_reranker may pick a different model if the
  // setting has changed.
  const RerankModel model = chosen_rerank_model();
  const fs::path cache = embeddings::embed_cache_dir();
  std::error_code ec;
  // An error while looking counts as not cached. The flag is touched only when the folder is
  // missing, so the notice is used up only by actually being written.
  if (!fs::is_directory(cache / rerank_cache_folder(model), ec) &&
      !g_cache_notice_written.exchange(true)) {
    write_stderr_line(
        fmt::format("[reranker] {} is not cached yet — fetching it now, once. Memory search works "
                    "throughout (keyword + "
                    "vector); reranking joins when the download finishes. Set rerank_model in "
                    "memory.toml to \"jina-turbo\" "
                    "for a ~150 MB model instead of ~1 GB, or ORV_MEMORY_RERANKER=0 to skip "
                    "reranking entirely.",
                    rerank_key(model)));
  }
  embeddings::repair_link_stubs(cache);

  embed_runner::LoadSettings settings;
  settings.cache_dir = cache;
  settings.max_length = kMaxPairTokens;
  settings.show_download_progress = true;
  settings.providers = embeddings::execution_providers_for("ORV_MEMORY_RERANK_CPU");

  std::string failure;
  // A load can fail by returning an error or by throwing, for instance when the runtime library
  // cannot be opened. Both end as text in failure, so nothing escapes to the caller or the
  // detached thread from here.
  try {
    auto loaded = load_model<embed_runner::CrossEncoder>(
        embed_runner::catalog_spec(catalog_model(model)), settings);
    if (loaded) {
      write_stderr_line(fmt::format("[qo daemon] reranker loaded: {}", rerank_label(model)));
      // The model goes in before the flag is raised, so a request that sees the flag finds a model
      // behind the lock unless unload_reranker got there first.
      s.model = *std::move(loaded);
      g_loaded.store(true, std::memory_order_release);
      return {};
    }
    failure =
        fmt::format("Failed to init reranker {}: {}", rerank_label(model), loaded.error().chain());
  } catch (...) {
    const std::string message = util::exception_message(std::current_exception());
    failure = "ONNX/reranker init failed (e.g. dylib load failed): " +
              (message.empty() ? "unknown panic" : message);
  }
  // From here on load_reranker refuses with this text at once, so a broken setup does not cost
  // every search another load attempt.
  remember_failure(failure);
  return fail(std::move(failure));
}

std::string poisoned_text() {
  return fmt::format("Reranker model lock poisoned: {}", kPoisonedLockText);
}

}  // namespace

// Exact match only; an unknown or differently cased key such as "Jina-Turbo" silently means the
// base model. Trimming has already been done by configured_key.
RerankModel rerank_model_from_key(std::string_view key) {
  if (key == "bge-v2-m3") return RerankModel::BgeV2M3;
  if (key == "jina-turbo") return RerankModel::JinaTurbo;
  return RerankModel::BgeBase;
}

// The inverse of rerank_model_from_key: feeding the result back gives the same model.
std::string_view rerank_key(RerankModel model) {
  switch (model) {
    case RerankModel::BgeV2M3:
      return "bge-v2-m3";
    case RerankModel::JinaTurbo:
      return "jina-turbo";
    case RerankModel::BgeBase:
      break;
  }
  return "bge-base";
}

std::string_view rerank_label(RerankModel model) {
  switch (model) {
    case RerankModel::BgeV2M3:
      return "bge-v2-m3 (~1.1 GB)";
    case RerankModel::JinaTurbo:
      return "jina-turbo (~150 MB)";
    case RerankModel::BgeBase:
      break;
  }
  return "bge-base (~1 GB)";
}

// Maps a repository name to its folder in the model cache, so "owner/name" becomes
// "models--owner--name". load_into uses it only to decide on the download notice.
std::string rerank_cache_folder(RerankModel model) {
  std::string repo = embed_runner::catalog_spec(catalog_model(model)).repo;
  std::string folder = "models--";
  for (const char c : repo) {
    if (c == '/')
      folder += "--";
    else
      folder += c;
  }
  return folder;
}

RerankModel chosen_rerank_model() {
  return rerank_model_from_key(configured_key().value_or("bge-base"));
}

// Needs a model in the slot, which load_reranker ensures before it hands out an access. The
// reference must not outlive the access, whose lock keeps unload_reranker away.
embed_runner::CrossEncoder& RerankerAccess::model() { return *slot_->model; }

// Hands out the model together with the slot's lock, loading it first on the calling thread if the
// slot is empty. It may block for a whole load or another caller's scoring. The mutex is not
// recursive, so a thread that holds an access must not call this or rerank again.
Result<RerankerAccess> load_reranker() {
  if (auto failed = remembered_failure()) return fail(std::move(*failed));
  detail::RerankerSlot& s = slot();
  std::unique_lock lock(s.mu);
  if (s.poisoned) return fail(poisoned_text());
  if (!s.model) {
    // A request that waited on the lock while a load failed gets that failure.
    if (auto failed = remembered_failure()) return fail(std::move(*failed));
    if (auto loaded = load_into(s); !loaded) return fail(loaded.error());
  }
  return RerankerAccess(std::move(lock), &s);
}

// Scores every passage against the query and returns the scores best first, each with its
// passage's position in the input. In background mode a request never waits for a first load: it
// gets an error and the load goes on elsewhere. Otherwise the first request loads the model
// itself. One bad batch fails the whole call; partial scores are never returned.
Result<std::vector<RerankScore>> rerank(std::string_view query,
                                        std::span<const std::string> passages) {
  // Returns before the use is marked, so an empty request neither counts as use nor triggers a
  // load.
  if (passages.empty()) return std::vector<RerankScore>{};
  last_use().mark();
  if (g_background_mode.load(std::memory_order_acquire) &&
      !g_loaded.load(std::memory_order_acquire)) {
    // A failed load stays failed: say so instead of starting another thread.
    if (auto failed = remembered_failure()) return fail(std::move(*failed));
    // Does nothing when a load is already running, so each request made meanwhile can call it.
    start_reranker_background_load();
    return fail(std::string(kStillLoading));
  }
  // Must stay in scope to the end: it owns the lock under which the slot is read below and marked
  // poisoned in the handler.
  auto access = load_reranker();
  if (!access) return fail(access.error());
  detail::RerankerSlot& s = slot();
  if (!s.model) return fail("Reranker model not initialized");

  std::vector<float> scores;
  scores.reserve(passages.size());
  try {
    for (std::size_t start = 0; start < passages.size(); start += kPairsPerBatch) {
      const std::size_t n = std::min(kPairsPerBatch, passages.size() - start);
      auto batch = s.model->score(query, passages.subspan(start, n));
      if (!batch) return fail(batch.error());
      // Scores are matched to passages by position alone, so a short batch would shift every later
      // score onto the wrong passage.
      if (batch->size() != n)
        return fail(fmt::format("reranker returned {} scores for {} passages", batch->size(), n));
      scores.insert(scores.end(), batch->begin(), batch->end());
    }
  } catch (...) {
    // Only an exception poisons the slot; an error returned by the runner leaves the model usable
    // for the next request.
    s.poisoned = true;
    const std::string message = util::exception_message(std::current_exception());
    return fail("reranker scoring aborted: " +
                (message.empty() ? std::string("unknown panic") : message));
  }

  std::vector<RerankScore> out;
  out.reserve(scores.size());
  // The index runs across batches: the first score of the third batch belongs to passage 512.
  for (std::size_t i = 0; i < scores.size(); ++i) out.push_back({i, scores[i]});
  // Stable, so passages with equal scores keep their input order.
  std::stable_sort(out.begin(), out.end(),
                   [](const RerankScore& a, const RerankScore& b) { return a.score > b.score; });
  return out;
}

// Body of the detached thread: loads through load_reranker like any request, and drops the access
// straight away since only the filled slot matters.
void reranker_load_thread() {
  const auto start = Clock::now();
  bool ready = false;
  {
    auto access = load_reranker();
    if (!access) {
      write_stderr_line(fmt::format("[qo daemon] reranker background load failed (non-fatal): {}",
                                    access.error().chain()));
    }
    ready = access.has_value();
  }  // the model's lock is released before the ready line, so a request that follows it reranks
  if (ready) {
    write_stderr_line(fmt::format(
        "[qo daemon] reranker ready in {}ms (off the request path) — reranking on",
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  }
  // Cleared after a failure too. By then the outcome is already recorded, so later callers see
  // that instead of an idle loader.
  g_loading.store(false, std::memory_order_release);
}

void start_reranker_background_load() {
  if (g_loaded.load(std::memory_order_acquire)) return;
  if (remembered_failure()) return;
  // Tests and claims in one step, so of two callers arriving together only one starts a thread.
  if (g_loading.exchange(true, std::memory_order_acq_rel)) return;
  spawn_detached(reranker_load_thread);
}

void set_reranker_background_mode() { g_background_mode.store(true, std::memory_order_release); }

// A count of 0 means the number is unknown and is treated as 1. So 8 gives true, while 4 and 0
// give false and write the notice on each call.
bool reranker_auto_decision(unsigned processors) {
  const unsigned n = processors == 0 ? 1 : processors;
  if (n >= kMinAutoProcessors) return true;
  write_stderr_line(
      fmt::format("[qo daemon] reranker auto-disabled: {} cores < 8 — CPU cross-encoder rerank too "
                  "slow; using RRF hybrid "
                  "fusion. Force on with ORV_MEMORY_RERANKER=1.",
                  n));
  return false;
}

// "0" turns reranking off and "1" skips the processor check but still needs a usable runtime
// library. Any other value, or none, leaves it to the automatic decision.
bool reranker_enabled() {
  const auto setting = env::get("ORV_MEMORY_RERANKER");
  if (setting == "0") return false;
  if (setting == "1") return embeddings::ort_dylib_usable();
  if (!embeddings::ort_dylib_usable()) return false;
  // Decided once per process, which also keeps the notice to a single line. The setting itself is
  // read on every call.
  static const bool automatic = reranker_auto_decision(std::thread::hardware_concurrency());
  return automatic;
}

std::optional<Instant> reranker_last_use() {
  return last_use().get();
}

// Separate from unloading: unload_reranker leaves the last-use mark as it is.
void clear_reranker_last_use() {
  last_use().clear();
}

// Waits for a running load or scoring call, then frees the model. True only if there was one to
// free. No failure is recorded, so a later request can load again.
bool unload_reranker() {
  detail::RerankerSlot& s = slot();
  std::lock_guard lock(s.mu);
  if (s.poisoned || !s.model) return false;
  s.model.reset();
  // Lowered before the lock is released, so in background mode the next request starts a new
  // background load instead of loading on its own thread.
  g_loaded.store(false, std::memory_order_release);
  return true;
}

// Takes no lock, so it answers at once even during a load, but the answer may be out of date by
// the time it is used.
bool reranker_ready() { return g_loaded.load(std::memory_order_acquire); }

void set_cross_encoder_loader(CrossEncoderLoader loader) {
  loader_override<embed_runner::CrossEncoder>() = std::move(loader);
}

bool reranker_loading() { return g_loading.load(std::memory_order_acquire); }

void reset_reranker_for_testing() {
  {
    // Waits for whoever is using the model. This lock is released before the memo's is taken, so
    // the two are not nested here.
    std::lock_guard lock(slot().mu);
    slot().model.reset();
    slot().poisoned = false;
  }
  {
    std::lock_guard lock(memo().mu);
    memo().text.reset();
  }
  clear_reranker_last_use();
  g_background_mode.store(false);
  g_loaded.store(false);
  g_cache_notice_written.store(false);
}

}  // namespace orv::memory::search
