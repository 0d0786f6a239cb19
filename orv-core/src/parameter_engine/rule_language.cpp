/*
 * Keeps JSON values by key in a lockable cache and an extraction count in a movable state, beside
 * the calls that evaluate rules. Those calls use neither: evaluate_pattern returns an Error,
 * run_extractor succeeds without a value, and typed patterns and literals come back as JSON
 * strings.
 */
#include "parameter_engine/rule_language.h"

#include <map>
#include <mutex>

namespace orv::parameter_engine {

struct LlmCache::Impl {
  // A mutex cannot be moved, so it lives in the heap-held Impl and moving the cache moves only the
  // pointer. A moved-from cache has no Impl and may only be assigned to or destroyed.
  mutable std::mutex mu;
  // std::less<> lets get() search with a string_view without building a std::string.
  std::map<std::string, nlohmann::json, std::less<>> entries;
};

LlmCache::LlmCache() : impl_(std::make_unique<Impl>()) {}
LlmCache::~LlmCache() = default;
LlmCache::LlmCache(LlmCache&&) noexcept = default;
LlmCache& LlmCache::operator=(LlmCache&&) noexcept = default;

std::optional<nlohmann::json> LlmCache::get(std::string_view key) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->entries.find(key);
  if (it == impl_->entries.end()) return std::nullopt;
  // The copy is made under the lock, so a later put() cannot change what the caller holds.
  return it->second;
}

void LlmCache::put(std::string key, nlohmann::json value) {
  std::lock_guard lock(impl_->mu);
  // A second put() under the same key replaces the first value.
  impl_->entries.insert_or_assign(std::move(key), std::move(value));
}

std::size_t LlmCache::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->entries.size();
}

std::optional<nlohmann::json> llm_cache_get(const LlmCache& cache, std::string_view key) {
  return cache.get(key);
}

// Held by pointer because an atomic cannot be moved either.
LlmState::LlmState() : extractions(std::make_unique<std::atomic<std::uint32_t>>(0)) {}
LlmState::LlmState(LlmState&&) noexcept = default;
LlmState& LlmState::operator=(LlmState&&) noexcept = default;
LlmState::~LlmState() = default;

Result<nlohmann::json> evaluate_pattern(EvalContext&, const ExtractionPattern&, std::string_view) {
  return std::unexpected(Error("the rule language is not available in this build"));
}

Result<std::optional<nlohmann::json>> run_extractor(EvalContext&, std::string_view, std::string_view) {
  return std::optional<nlohmann::json>();
}

Result<nlohmann::json> apply_typed_pattern(EvalContext&, std::string_view, std::string_view body,
                                           std::string_view) {
  return nlohmann::json(std::string(body));
}

nlohmann::json literal_to_value(std::string_view literal, std::string_view) {
  return nlohmann::json(std::string(literal));
}

nlohmann::json read_safe_env(std::string_view) { return nlohmann::json(""); }

void retain_words_not_matching(std::vector<std::string>&, std::string_view) {}

std::vector<std::string> sequential_thinking_keys(
    const std::unordered_map<std::string, ExtractionPattern>&) {
  return {};
}

bool tracing(const EvalContext&) { return false; }

}  // namespace orv::parameter_engine
