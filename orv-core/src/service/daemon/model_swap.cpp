/*
 * Moves memory.db's vectors to another embedding model one bounded slice per call and turns each
 * outcome into a JSON reply. mem_swap_start takes the shared busy flag, then swap_slice builds an
 * embedder for the target and hands it to memory::reembed::swap_model. While vectors remain, the
 * reply says so and the caller calls again. Once none remain the probe runs, and only a passing
 * probe leads on to recording the choice, changing the environment and refreshing the query model,
 * in that order. A target loaded beside the query model stays in one static slot between calls.
 */
#include "daemon/model_swap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/core_path.h"
#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/model_loader.h"
#include "memory/reembed.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/exception_text.h"

namespace orv::daemon {

namespace {
namespace fs = std::filesystem;
namespace emb = memory::embeddings;
using nlohmann::json;

// Together with max_batches this bounds one call: with max_batches 1, a store of 600 chunks drains
// as 256, 256 and 88.
constexpr std::size_t kSwapBatchSize = 256;
// The floor is inclusive: 0.95 passes, 0.9499 does not.
constexpr double kProbeThreshold = 0.95;
constexpr std::string_view kEnvVar = "ORV_MEMORY_EMBED_MODEL";
constexpr std::string_view kNoEmbedder =
    "mem reembed --swap-model requires the embedder (ORT_DYLIB_PATH unset)";

// Clears the flag on every way out of a call that took it.
struct FlagHold {
  ~FlagHold() { JANITORIAL_BUSY.store(false); }
};

// The target's own model when it is not the process's memory model: the
// process keeps answering queries with the model it has while the vectors
// move, so the target is loaded beside it. Kept between the calls of one
// swap.
struct TargetSlot {
  // Guards both fields below and stays held while the model embeds, so a release waits for the
  // running batch.
  std::mutex mu;
  std::unique_ptr<embed_runner::TextEmbedder> model;
  // Says something only while model is set; a release leaves the old value behind.
  emb::MemoryModel kind = emb::MemoryModel::None;
};
TargetSlot& target_slot() {
  // One slot for the process, built on first use; the language makes that first construction
  // thread-safe.
  static TargetSlot slot;
  return slot;
}

Result<emb::Vectors> run_target(emb::MemoryModel kind, std::span<const std::string> texts,
                                std::string_view prefix) {
  // Empty input returns before the slot is touched, so it never causes a model load.
  if (texts.empty()) return emb::Vectors{};
  emb::touch_embed_use();
  TargetSlot& slot = target_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.model || slot.kind != kind) {
    // The old model goes before the new one loads, so the slot never holds two at once. If the
    // load then fails, the slot stays empty and the next call tries again.
    slot.model.reset();
    embed_runner::LoadSettings settings;
    settings.cache_dir = emb::embed_cache_dir();
    settings.max_length = 512;
    settings.providers = emb::execution_providers();
    // Anything but Gemma300m loads the BGE model here; None does not get this far, because
    // target_embedder routes it to the base model's own slot.
    const auto which = kind == emb::MemoryModel::Gemma300m
                           ? embed_runner::CatalogModel::Gemma300m
                           : embed_runner::CatalogModel::BgeSmallQuantized;
    try {
      auto loaded = memory::load_model<embed_runner::TextEmbedder>(
          embed_runner::catalog_spec(which), settings);
      if (!loaded) return fail(loaded.error().context("Failed to init memory embedder"));
      slot.model = *std::move(loaded);
      slot.kind = kind;
    } catch (...) {
      return fail("memory embedder init failed: " +
                  util::exception_message(std::current_exception()));
    }
  }
  std::vector<std::string> prefixed;
  prefixed.reserve(texts.size());
  for (const auto& t : texts) prefixed.push_back(std::string(prefix) + t);
  try {
    auto vectors = slot.model->embed(prefixed);
    if (!vectors) return fail(vectors.error());
    // A count mismatch becomes an error, so a caller that pairs vectors with texts by position
    // cannot end up with shifted pairs.
    if (vectors->size() != texts.size())
      return fail(fmt::format("memory embed returned {} vectors for {} texts", vectors->size(),
                              texts.size()));
    return *std::move(vectors);
  } catch (...) {
    // After an exception the model's state is unknown, so it is dropped and the next call loads a
    // fresh one. An error returned as a plain result, above, keeps the model.
    slot.model.reset();
    return fail("embedding run aborted: " + util::exception_message(std::current_exception()));
  }
}

// Embeds documents and queries with the target model, whatever the process's
// query model is.
memory::sync::Embedder target_embedder(emb::MemoryModel target) {
  // The lambdas below copy what they need out of this local, since the embedder outlives it.
  const emb::EmbedModelSpec spec = emb::spec_of(target);
  memory::sync::Embedder e;
  e.usable = [] { return emb::ort_dylib_usable(); };
  e.model_name = [id = spec.model_id] { return id; };
  e.max_chunk_chars = [] { return emb::max_chunk_chars(); };
  if (target == emb::MemoryModel::None) {
    // The base model has a slot of its own, shared and never switched.
    e.embed_documents = [](std::span<const std::string> t) { return emb::embed_batch(t); };
    e.embed_queries = [](std::span<const std::string> t) { return emb::embed_batch(t); };
  } else if (emb::active_embed_model().model == target) {
    // The process already queries with the target, as on a repeated call after a finished swap, so
    // its own model is used and no second copy is loaded.
    e.embed_documents = [p = spec.doc_prefix](std::span<const std::string> t) {
      return emb::embed_texts(t, p);
    };
    e.embed_queries = [p = spec.query_prefix](std::span<const std::string> t) {
      return emb::embed_texts(t, p);
    };
  } else {
    e.embed_documents = [target, p = spec.doc_prefix](std::span<const std::string> t) {
      return run_target(target, t, p);
    };
    e.embed_queries = [target, p = spec.query_prefix](std::span<const std::string> t) {
      return run_target(target, t, p);
    };
  }
  return e;
}

// Gives 0 for empty vectors, unequal lengths or a zero norm. Negative results are clamped to 0, so
// (1,0) against (-1,0) gives 0 and not -1, and rounding cannot push the result above 1. A dot
// product that is not finite is returned as it is, so that the caller's finiteness check refuses
// it.
double cosine(const emb::Vector& a, const emb::Vector& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  const double norms = std::sqrt(na) * std::sqrt(nb);
  if (norms == 0 || !std::isfinite(norms)) return std::isfinite(dot) ? 0 : dot;
  return std::clamp(dot / norms, 0.0, 1.0);
}

// The probe key through the query path (alone) and the list path (in a
// batch) of the target: the same text must land on the same vector.
Result<double> probe_target(const memory::sync::Embedder& e) {
  const std::vector<std::string> key = {std::string(emb::kSwapProbeKey)};
  auto single = e.embed_queries(key);
  if (!single) return fail(single.error());
  const std::vector<std::string> listed_texts = {std::string(emb::kSwapProbeKey),
                                                 std::string(emb::kSwapProbeKey)};
  auto listed = e.embed_queries(listed_texts);
  if (!listed) return fail(listed.error());
  if (single->empty() || listed->empty()) return fail("probe key embed returned empty");
  // A component that is not finite yields NaN as a value, not an error, so the reply reports a
  // failed probe and not a failed embed.
  for (float v : single->front())
    if (!std::isfinite(v)) return std::nan("");
  return cosine(single->front(), listed->front());
}

// Records the choice in orv-core.db on a connection of its own.
Status record_choice(const fs::path& core_db, std::string_view target) {
  auto core = db::Database::open_existing(core_db.string());
  if (!core) return fail(core.error());
  auto done = (*core)->with([&](sqlite::Connection& c) {
    // Any target other than "bge-small" is stored as "minilm", the same mapping swap_slice uses to
    // pick the model.
    return c.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES ('memory_embed_model', ?1)",
                     std::string(target == kSwapTargetBge ? kSwapTargetBge : kSwapTargetMiniLm));
  });
  if (!done) return fail(done.error());
  return {};
}

json counts(const memory::reembed::SwapReport& r, std::string_view target) {
  return json{{"chunks_migrated", r.chunks_migrated},
              {"keys_migrated", r.keys_migrated},
              {"remaining", r.remaining},
              {"target", target}};
}

json swap_slice(const MemSwapInput& input, const SwapSeams& seams) {
  // Refused before anything changes: no environment, no choice, no vectors.
  if (!emb::ort_dylib_usable()) return json{{"ok", false}, {"error", kNoEmbedder}};
  if (!input.writer) return json{{"ok", false}, {"error", "memory.db is not open"}};
  const fs::path core_db = db::core_db_path(input.root);
  const fs::path memory_db = input.root / "memory.db";
  const emb::MemoryModel target =
      input.target == kSwapTargetBge ? emb::MemoryModel::BgeSmall : emb::MemoryModel::None;
  const memory::sync::Embedder embedder = target_embedder(target);

  memory::reembed::PassOptions options(embedder);
  options.print = [](const std::string&) {};
  const std::size_t batches =
      static_cast<std::size_t>(std::max<std::uint64_t>(input.max_batches, 1));
  auto swapped = memory::reembed::swap_model(*input.writer, kSwapBatchSize, batches, options);
  if (!swapped) return json{{"ok", false}, {"error", swapped.error().chain()}};

  json data = counts(*swapped, input.target);
  // Returns before the probe and leaves the target in its slot for the next call. The recorded
  // choice, the environment and the query model are still untouched.
  if (swapped->remaining > 0) {
    data["done"] = false;
    data["probe_cosine"] = nullptr;
    data["persisted"] = false;
    data["note"] = "Partial drain — call mem-swap-start again to resume.";
    return json{{"ok", true}, {"data", std::move(data)}};
  }

  // Also runs when this call moved nothing, so repeating a call after a failed probe goes straight
  // to probing again.
  auto probed = seams.probe ? seams.probe() : probe_target(embedder);
  if (!probed) {
    data["done"] = false;
    return json{{"ok", false},
                {"error", fmt::format("swap drained but probe embed failed: {}. Not persisting.",
                                      probed.error().chain())},
                {"data", std::move(data)}};
  }
  const double c = *probed;
  if (!(std::isfinite(c) && c >= kProbeThreshold)) {
    data["done"] = false;
    data["probe_cosine"] = std::isfinite(c) ? json(c) : json(nullptr);
    return json{
        {"ok", false},
        {"error",
         fmt::format("swap drained but verbatim-key probe failed (cosine={:.4f}, need ≥ {:.2f}). "
                     "Not persisting. Restart daemon and re-run upgrade, or check ORT/model cache.",
                     c, kProbeThreshold)},
        {"data", std::move(data)}};
  }

  // Every vector is the target's now: only from here on do queries use it.
  const Status recorded = record_choice(core_db, input.target);
  // Only the base model with a recorded row clears the variable. A recorded "bge-small" still
  // takes the other branch and is set in the environment too.
  if (recorded && target == emb::MemoryModel::None) {
    env::unset(kEnvVar);  // the recorded row decides from now on
  } else {
    // Without a recorded row the environment is what keeps this process on
    // the target.
    env::set(kEnvVar, input.target);
  }
  // Has to follow the row and the environment, because they decide which model the process picks.
  emb::refresh_embed_model(core_db, memory_db);
  // The process now serves the target itself, so the copy in the slot is no longer needed.
  release_swap_model();

  data["done"] = true;
  data["probe_cosine"] = c;
  data["persisted"] = static_cast<bool>(recorded);
  data["note"] =
      recorded ? std::string(
                     "Swap complete + probe passed. Restart daemon/worker so all processes clear "
                     "the readiness OnceLock.")
               : fmt::format(
                     "Swap complete + probe passed, but the model choice was not recorded in "
                     "orv-core.db ({}). This daemon uses {} until it restarts; run "
                     "mem-swap-start again once orv-core.db can be written.",
                     recorded.error().chain(), input.target);
  return json{{"ok", true}, {"data", std::move(data)}};
}
}  // namespace

// Takes the slot's mutex, which is not recursive, so it must not be called from code that already
// holds it. The next run_target finds no model and loads one.
void release_swap_model() {
  TargetSlot& slot = target_slot();
  std::lock_guard lock(slot.mu);
  slot.model.reset();
}

json mem_swap_start(const MemSwapInput& input, const SwapSeams& seams) {
  bool expected = false;
  // Only the change from false to true succeeds; a plain store would take the flag from a pass
  // that is already running.
  if (!JANITORIAL_BUSY.compare_exchange_strong(expected, true))
    return json{{"ok", false}, {"error", "janitorial busy"}};
  // Must come after the successful exchange: built earlier, its destructor would clear another
  // pass's flag on the busy return.
  FlagHold hold;
  try {
    return swap_slice(input, seams);
  } catch (...) {
    return json{
        {"ok", false},
        {"error", "model swap failed: " + util::exception_message(std::current_exception())}};
  }
}

}  // namespace orv::daemon
