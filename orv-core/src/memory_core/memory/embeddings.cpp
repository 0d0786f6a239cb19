// The two model slots, how they load and remember a failure, and the
// embedding calls that go through them.
#include "memory/embeddings.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "memory/embed_seams.h"
#include "memory/embed_state.h"
#include "memory/last_use.h"
#include "memory/model_loader.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::memory::embeddings {

namespace detail {
// Turns texts into vectors through two models, each loaded on first use into a process-wide slot.
// A call reads the slot's failure memo without the model lock, then takes that lock, checks for
// poisoning, loads if needed and runs the model with the lock still held. The query calls use the
// default slot when no memory model is active, and otherwise the memory slot with the model's
// query prefix. The memo lock may be taken while the model lock is held, never the other way
// round, which rules out a deadlock between them.
EmbedSlot& default_slot() {
  static EmbedSlot slot;
  return slot;
}
EmbedSlot& memory_slot() {
  static EmbedSlot slot;
  return slot;
}
}  // namespace detail

namespace {
namespace fs = std::filesystem;
using detail::EmbedSlot;
using Clock = std::chrono::steady_clock;

// The name the default slot's load failures give the runner.
constexpr std::string_view kRunnerName = "TextEmbedder";
constexpr std::size_t kMaxTokens = 512;
constexpr std::uint64_t kDefaultQueryWordCap = 512;

LastUse& last_use() {
  static LastUse state;
  return state;
}

// Set by the first missing-library warning, so it appears once per process.
std::atomic<bool> g_dylib_warned{false};

std::int64_t whole_ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void remember_failure(EmbedSlot& slot, const std::string& text) {
  // Takes only the memo lock, so it can be called with the slot's model lock held.
  std::lock_guard lock(slot.memo_mu);
  slot.memo = text;
}

std::optional<std::string> remembered_failure(EmbedSlot& slot) {
  std::lock_guard lock(slot.memo_mu);
  // Returns a copy, so the caller can use the text after the memo lock is gone.
  return slot.memo;
}

embed_runner::LoadSettings load_settings(fs::path cache_dir) {
  embed_runner::LoadSettings settings;
  settings.cache_dir = std::move(cache_dir);
  settings.max_length = kMaxTokens;
  settings.show_download_progress = true;
  // Read at each load, so a changed provider setting takes effect the next time a model is loaded.
  settings.providers = execution_providers();
  return settings;
}

// The views borrow their text, which must live until load_into returns.
struct LoadTexts {
  std::string_view runner_error;  // before the runner's own text
  std::string_view aborted;       // before the exception's message
};

// Builds the model into the slot, whose lock the caller holds. A failure is
// remembered in the slot's memo and returned.
Status load_into(EmbedSlot& slot, const embed_runner::ModelSpec& spec,
                 const embed_runner::LoadSettings& settings, const LoadTexts& texts) {
  std::string failure;
  try {
    auto model = load_model<embed_runner::TextEmbedder>(spec, settings);
    if (model) {
      // The slot is filled only on success, so a failed load leaves it empty.
      slot.model = *std::move(model);
      return {};
    }
    failure = std::string(texts.runner_error) + model.error().chain();
  } catch (...) {
    // An exception here does not poison the slot, unlike one in run_model: no model was put in
    // place, and the memo already turns later calls away.
    std::string message = util::exception_message(std::current_exception());
    failure = std::string(texts.aborted) + (message.empty() ? "unknown error" : message);
  }
  // Stored while the caller still holds the model lock, so a thread waiting on that lock finds the
  // memo as soon as it gets in.
  remember_failure(slot, failure);
  return fail(std::move(failure));
}

Status load_default(EmbedSlot& slot) {
  // Kept in a named string because LoadTexts only holds a view of it.
  const std::string runner_error = fmt::format("Failed to init {}: ", kRunnerName);
  return load_into(slot, embed_runner::catalog_spec(embed_runner::CatalogModel::MiniLmL6Quantized),
                   load_settings(embed_cache_dir()),
                   {runner_error, "ONNX/embedding init failed (e.g. dylib load failed): "});
}

Status load_memory(EmbedSlot& slot) {
  const auto start = Clock::now();
  // The choice is read when loading, so a model already in the slot stays there until it is
  // unloaded, even if the choice changes.
  const EmbedModelSpec spec = active_embed_model();
  // Not written to the memo, so a model configured later can still load.
  if (spec.model == MemoryModel::None) return fail("no memory model configured");
  fs::path dir = embed_cache_dir();
  // Must come before the load, or the runner would open the stub texts in place of the model
  // files.
  if (const std::size_t repaired = repair_link_stubs(dir); repaired > 0) {
    write_stderr_line(fmt::format(
        "[embed] repaired {} model file(s) that were unpacked as link stubs", repaired));
  }
  // None was ruled out above, so whatever is not Gemma300m gets the small BGE model.
  const auto model = spec.model == MemoryModel::Gemma300m
                         ? embed_runner::CatalogModel::Gemma300m
                         : embed_runner::CatalogModel::BgeSmallQuantized;
  if (auto loaded =
          load_into(slot, embed_runner::catalog_spec(model), load_settings(std::move(dir)),
                    {"Failed to init memory embedder: ", "memory embedder init failed: "});
      !loaded) {
    return loaded;
  }
  write_stderr_line(fmt::format("[embed-lock] memory model loaded in {}ms (lock held throughout)",
                                whole_ms_since(start)));
  return {};
}

// Runs the slot's model (its lock held by the caller). An exception from
// the runner leaves the slot refusing later use.
Result<Vectors> run_model(EmbedSlot& slot, std::span<const std::string> texts) {
  // slot.model must not be null; both callers check it before coming here.
  try {
    auto vectors = slot.model->embed(texts);
    // An error result leaves the slot usable, while an exception below shuts it.
    if (!vectors) return fail(vectors.error());
    return *std::move(vectors);
  } catch (...) {
    slot.poisoned = true;
    const std::string message = util::exception_message(std::current_exception());
    return fail("embedding run aborted: " +
                (message.empty() ? std::string("unknown error") : message));
  }
}

// The space a prefix embeds in, as the slow-call line names it.
std::string_view embed_space(std::string_view prefix) {
  if (prefix.empty()) return "raw";
  // This only labels the log line: a prefix that starts with "Represent" or contains "query" is a
  // query, any other text is a document.
  if ((prefix.size() >= 9 && prefix.starts_with("Represent")) ||
      prefix.find("query") != std::string_view::npos)
    return "query";
  return "doc";
}

// Unicode White_Space (the set util::trim strips).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point at `i` and its length in bytes; a byte that does not start
// a well-formed sequence counts as one character that is not white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length: 0xE2 means three bytes. A stray continuation byte gives 0 and
  // is taken as one bad character.
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  // The mask drops the length bits. For E2 80 83 it keeps 2, and the loop goes on to 0x80 and then
  // 0x2003, a space character.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// Splits at Unicode white space (runs count as one; none at either end).
std::vector<std::string_view> words_of(std::string_view text) {
  // The views point into the given text and must not outlive it.
  std::vector<std::string_view> words;
  // npos means that the scan is between words; otherwise this is where the current word began.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = code_point_at(text, i);
    if (is_white_space(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    // The length is at least 1 even for malformed bytes, so the loop always moves on.
    i += len;
  }
  // Adds a last word that runs to the end of the text, with no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string capped_query(std::string_view query) {
  const std::uint64_t cap =
      util::parse_u64(env::get("ORV_MEMORY_EMBED_MAX_QUERY_WORDS")).value_or(kDefaultQueryWordCap);
  // Zero turns the cap off; a value that does not parse gives 512.
  if (cap == 0) return std::string(query);
  const auto words = words_of(query);
  // A query within the cap comes back unchanged, with its own spacing.
  if (words.size() <= cap) return std::string(query);
  write_stderr_line(
      fmt::format("[embed] query capped: {}w -> {}w (ORV_MEMORY_EMBED_MAX_QUERY_WORDS); a caller "
                  "is passing a document as a "
                  "search query",
                  words.size(), cap));
  std::string out;
  // Keeps the last words: with 600 words and a cap of 512 it starts at index 88. They are joined
  // by single spaces, so the original spacing is lost.
  for (std::size_t k = words.size() - cap; k < words.size(); ++k) {
    if (!out.empty()) out += ' ';
    out += words[k];
  }
  return out;
}

double cosine(const Vector& a, const Vector& b) {
  // Vectors of different widths cannot be compared and score 0, the same as no similarity.
  if (a.empty() || a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  const double product = std::sqrt(na) * std::sqrt(nb);
  // A vector of zeros has no direction; this also avoids dividing by zero.
  if (product == 0) return 0;
  // Negative similarity is reported as 0, and rounding just above 1 is cut back.
  return std::clamp(dot / product, 0.0, 1.0);
}

bool unload(EmbedSlot& slot) {
  // Waits for a running load or embedding call to finish, so the model is not freed while in use.
  std::lock_guard lock(slot.mu);
  // True is returned only if a model was really released. The memo is left alone, so the next call
  // simply loads again.
  if (slot.poisoned || !slot.model) return false;
  slot.model.reset();
  return true;
}

bool loaded(EmbedSlot& slot) {
  // This also waits for a running call, so a caller may be held up for a whole load.
  std::lock_guard lock(slot.mu);
  return slot.model != nullptr;
}

}  // namespace

bool ort_dylib_usable() {
  const auto value = env::get("ORT_DYLIB_PATH");
  if (!value) return false;
  const std::string_view path = util::trim(*value);
  if (path.empty()) return false;
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(path), ec);
  // Only the file's existence is checked, not whether it can be loaded as a library.
  if (!ec && fs::exists(status)) return true;
  // exchange returns the old value, so of several threads arriving together just one prints the
  // line.
  if (!g_dylib_warned.exchange(true)) {
    write_stderr_line(
        fmt::format("[memory] ORT_DYLIB_PATH points at {}, which does not exist. Falling back to "
                    "keyword (FTS) indexing and "
                    "search — memory still works, without semantic ranking. Fix the path in .env, "
                    "or unset it to silence "
                    "this.",
                    path));
  }
  return false;
}

Error memory_lock_poisoned_error(std::unique_lock<std::mutex> lock) {
  Error error(fmt::format("Memory embedding model lock poisoned: {}", kPoisonedLockText));
  // The lock was moved in, so it is released here before the caller handles the error. unlock on a
  // lock that is not owned would throw, hence the check.
  if (lock.owns_lock()) lock.unlock();
  return error;
}

Error model_lock_poisoned_error(std::unique_lock<std::mutex> lock) {
  Error error(fmt::format("Embedding model lock poisoned: {}", kPoisonedLockText));
  if (lock.owns_lock()) lock.unlock();
  return error;
}

// Uses the lock this object already carries and does not take it again.
Result<Vectors> DefaultEmbedderLock::embed(std::span<const std::string> texts) {
  if (!slot_->model) return fail("Embedding model not initialized");
  return run_model(*slot_, texts);
}

// The reference is good only while this object holds the lock. Calls made through it bypass
// run_model, so an exception from them does not mark the slot as poisoned.
embed_runner::TextEmbedder& DefaultEmbedderLock::model() { return *slot_->model; }

// The result keeps the model lock until it is destroyed. The mutex is not recursive, so the holder
// must drop it before calling embed_batch, embed_single or unload_default_model on the same
// thread.
Result<DefaultEmbedderLock> lock_default_embedder() {
  EmbedSlot& slot = detail::default_slot();
  // Answers a known failure at once, without waiting for another thread's call.
  if (auto memo = remembered_failure(slot)) return fail(std::move(*memo));
  std::unique_lock lock(slot.mu);
  // Checked before the model pointer, because a poisoned slot can still hold its model.
  if (slot.poisoned) return fail(model_lock_poisoned_error(std::move(lock)));
  if (!slot.model) {
    // A caller that waited on the lock while a load failed gets that failure.
    if (auto memo = remembered_failure(slot)) return fail(std::move(*memo));
    if (auto loaded = load_default(slot); !loaded) return fail(loaded.error());
  }
  return DefaultEmbedderLock(std::move(lock), &slot);
}

void touch_embed_use() {
  last_use().mark();
}

Result<Vectors> embed_texts(std::span<const std::string> texts, std::string_view prefix) {
  if (texts.empty()) return Vectors{};
  // Marked before any check of the slot, so a call that then fails still counts as a use; an empty
  // batch does not.
  touch_embed_use();
  const auto t0 = Clock::now();
  EmbedSlot& slot = detail::memory_slot();
  if (auto memo = remembered_failure(slot)) return fail(std::move(*memo));
  std::unique_lock lock(slot.mu);
  if (slot.poisoned) return fail(memory_lock_poisoned_error(std::move(lock)));
  if (!slot.model) {
    if (auto memo = remembered_failure(slot)) return fail(std::move(*memo));
    if (auto loaded = load_memory(slot); !loaded) return fail(loaded.error());
  }
  // Covers a load made by this call as well as the wait for the lock.
  const std::int64_t waited_ms = whole_ms_since(t0);
  if (!slot.model) return fail("Memory embedding model not initialized");

  // Declared outside the branch because inputs refers to it until the model has run.
  std::vector<std::string> prefixed;
  std::span<const std::string> inputs = texts;
  if (!prefix.empty()) {
    prefixed.reserve(texts.size());
    for (const auto& text : texts) prefixed.push_back(std::string(prefix) + text);
    inputs = prefixed;
  }
  const auto t1 = Clock::now();
  auto vectors = run_model(slot, inputs);
  const std::int64_t held_ms = whole_ms_since(t1);
  if (!vectors) return vectors;
  // Only slow calls are logged: more than 250 ms before the model was ready, or more than 500 ms
  // running it.
  if (waited_ms > 250 || held_ms > 500) {
    write_stderr_line(fmt::format("[embed-lock] texts={} space={} waited_ms={} held_ms={}",
                                  texts.size(), embed_space(prefix), waited_ms, held_ms));
  }
  // Callers may then match each vector to its text by index.
  if (vectors->size() != texts.size())
    return fail(fmt::format("memory embed returned {} vectors for {} texts", vectors->size(),
                            texts.size()));
  return vectors;
}

Result<Vectors> embed_batch(std::span<const std::string> texts) {
  if (texts.empty()) return Vectors{};
  touch_embed_use();
  auto held = lock_default_embedder();
  if (!held) return fail(held.error());
  auto vectors = held->embed(texts);
  if (!vectors) return vectors;
  if (vectors->size() != texts.size())
    return fail(
        fmt::format("embed_batch returned {} vectors for {} texts", vectors->size(), texts.size()));
  return vectors;
}

Result<Vector> embed_single(std::string_view text) {
  // Marked for an empty text too, unlike the batch calls, which return before this when given no
  // texts.
  touch_embed_use();
  auto held = lock_default_embedder();
  if (!held) return fail(held.error());
  const std::string one[] = {std::string(text)};
  auto vectors = held->embed(one);
  if (!vectors) return fail(vectors.error());
  // No vector for the one text is returned as an empty vector, not as an error.
  if (vectors->empty()) return Vector{};
  return std::move(vectors->front());
}

Result<Vectors> embed_queries(std::span<const std::string> texts) {
  const EmbedModelSpec spec = active_embed_model();
  // The default model gets the texts without a prefix.
  if (spec.model == MemoryModel::None) return embed_batch(texts);
  return embed_texts(texts, spec.query_prefix);
}

Result<Vector> embed_query(std::string_view query) {
  // Capped before the prefix is added, so the prefix does not use up words. embed_queries applies
  // no cap.
  std::string text = capped_query(query);
  const EmbedModelSpec spec = active_embed_model();
  if (spec.model == MemoryModel::None) return embed_single(text);
  const std::string one[] = {std::move(text)};
  auto vectors = embed_texts(one, spec.query_prefix);
  if (!vectors) return fail(vectors.error());
  if (vectors->empty()) return Vector{};
  return std::move(vectors->front());
}

Result<Vectors> embed_for_cards(std::span<const std::string> texts) { return embed_queries(texts); }

bool swap_probe_passes(const SwapProbe& probe, std::size_t expected_width) {
  // All four must hold: a norm of 1.005 passes, while 1.02 fails however similar the vectors are.
  return probe.similarity >= 0.95 && probe.width == expected_width &&
         std::abs(probe.norm - 1.0) <= 0.01 && probe.finite;
}

Result<SwapProbe> swap_probe() {
  // The same key is embedded twice, once as a single query and once as a list, and the two vectors
  // should agree.
  auto q = embed_query(kSwapProbeKey);
  if (!q) return fail(q.error());
  const EmbedModelSpec spec = active_embed_model();
  const std::string key[] = {std::string(kSwapProbeKey)};
  auto listed =
      spec.model == MemoryModel::None ? embed_batch(key) : embed_texts(key, spec.query_prefix);
  if (!listed) return fail(listed.error());
  if (listed->empty()) return fail("probe key embed returned empty");
  const Vector& d = listed->front();

  SwapProbe probe;
  // Vectors of different widths score 0 here, which is enough to fail the probe.
  probe.similarity = cosine(*q, d);
  probe.width = q->size();
  double squares = 0;
  bool finite = true;
  for (const float v : *q) {
    squares += static_cast<double>(v) * v;
    finite = finite && std::isfinite(v);
  }
  // Both vectors must be finite, although the width and norm come from the single-query one alone.
  for (const float v : d) finite = finite && std::isfinite(v);
  probe.norm = std::sqrt(squares);
  probe.finite = finite && !q->empty();
  return probe;
}

std::optional<Instant> last_embed_use() {
  return last_use().get();
}

void clear_last_embed_use() {
  last_use().clear();
}

bool unload_default_model() { return unload(detail::default_slot()); }
bool unload_memory_model() { return unload(detail::memory_slot()); }
bool default_model_loaded() { return loaded(detail::default_slot()); }
bool memory_model_loaded() { return loaded(detail::memory_slot()); }

void set_embedder_loader(EmbedderLoader loader) {
  // Affects later loads only; a model already in a slot stays until it is unloaded or reset.
  loader_override<embed_runner::TextEmbedder>() = std::move(loader);
}

void reset_embeddings_for_testing() {
  for (EmbedSlot* slot : {&detail::default_slot(), &detail::memory_slot()}) {
    {
      // The inner block releases the model lock before the memo lock is taken, so the two are not
      // held together here.
      std::lock_guard lock(slot->mu);
      slot->model.reset();
      slot->poisoned = false;
    }
    std::lock_guard lock(slot->memo_mu);
    slot->memo.reset();
  }
  clear_last_embed_use();
  g_dylib_warned.store(false);
  detail::reset_choice_for_testing();
}

}  // namespace orv::memory::embeddings
