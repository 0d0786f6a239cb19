/*
 * Computes repeatable embeddings by hashing text and scores passages by substring search, so no
 * model is needed. Each embed call enters the shared log before its delay, its exception or its
 * vectors, so failed calls are recorded too.
 */
#include "support/fake_models.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orv::testing {

std::vector<std::string> FakeEmbedLog::last_call() {
  // The copy is made under the lock, since a concurrent embed may reallocate the list.
  std::lock_guard lock(mu);
  return calls.empty() ? std::vector<std::string>{} : calls.back();
}

std::vector<float> fake_vector(const std::string& text, std::size_t dim) {
  std::vector<float> v(dim);
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  double sum = 0;
  for (std::size_t i = 0; i < dim; ++i) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
    // Uses the high bits because the low bits of such a generator repeat quickly; adding 1 keeps
    // values in 1 to 1000, so the norm cannot be zero when dim is positive.
    v[i] = static_cast<float>((h >> 40) % 1000) + 1.0f;
    sum += static_cast<double>(v[i]) * v[i];
  }
  const auto norm = static_cast<float>(std::sqrt(sum));
  for (float& x : v) x /= norm;
  return v;
}

Result<std::vector<std::vector<float>>> FakeEmbedder::embed(std::span<const std::string> texts) {
  {
    // Released before the delay, so slow calls can overlap and the log stays readable.
    std::lock_guard lock(log_->mu);
    log_->calls.emplace_back(texts.begin(), texts.end());
  }
  if (options_.delay.count() > 0) std::this_thread::sleep_for(options_.delay);
  if (options_.throw_on_embed) throw std::runtime_error("fault in the session");
  std::vector<std::vector<float>> out;
  // With 2 texts and vectors set to 3, the third vector is that of the empty text; set to 1, the
  // second text gets none.
  const std::size_t n = options_.vectors.value_or(texts.size());
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(fake_vector(i < texts.size() ? texts[i] : "", options_.dim));
  return out;
}

Result<std::vector<float>> FakeCrossEncoder::score(std::string_view query,
                                                   std::span<const std::string> passages) {
  std::vector<std::string> words;
  std::istringstream in{std::string(query)};
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<float> scores;
  for (const auto& p : passages) {
    float s = 0;
    // Matches case-sensitive substrings and counts repeated words again: "cat cat" scores 2
    // against "cats".
    for (const auto& w : words) s += p.find(w) != std::string::npos ? 1.0f : 0.0f;
    scores.push_back(s);
  }
  return scores;
}

}  // namespace orv::testing
