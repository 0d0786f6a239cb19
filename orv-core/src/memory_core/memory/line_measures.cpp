// Word overlap, semantic duplicates and quality of memory lines.
#include "memory/line_measures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "memory/embeddings.h"
#include "util/text.h"

namespace orv::memory {

namespace {

bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (word_byte(c)) {
      word.push_back(c < 0x80 ? static_cast<char>(std::tolower(c)) : ch);
    } else if (!word.empty()) {
      words.insert(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.insert(std::move(word));
  return words;
}

double cosine(const memory::embeddings::Vector& a, const memory::embeddings::Vector& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0;
}

}  // namespace

double lexical_similarity(std::string_view a, std::string_view b) {
  auto wa = words_of(a), wb = words_of(b);
  if (wa.empty() || wb.empty()) return 0;
  std::size_t shared = 0;
  for (const auto& w : wa) shared += wb.count(w);
  return double(shared) / double(wa.size() + wb.size() - shared);
}

bool semantic_duplicate(std::string_view line, const std::vector<std::string>& existing) {
  if (!memory::embeddings::ort_dylib_usable()) return false;
  std::vector<std::string> texts{std::string(line)};
  for (const auto& e : existing)
    if (e.size() > 9) texts.push_back(e);
  if (texts.size() == 1) return false;
  auto vectors = memory::embeddings::embed_batch(texts);
  if (!vectors || vectors->size() != texts.size()) return false;
  for (std::size_t i = 1; i < vectors->size(); ++i)
    if (cosine((*vectors)[0], (*vectors)[i]) >= 0.92) return true;
  return false;
}

double line_quality(std::string_view line) {
  static constexpr std::string_view kMarkers[] = {"decision:", "preference:", "always:", "never:",
                                                  "important:", "[done]", "[planned]", "[issue]"};
  std::string lower = util::to_lower(line);
  double q = 0.2;
  for (auto m : kMarkers)
    if (lower.find(m) != std::string::npos) q += 0.15;
  if (line.size() >= 40) q += 0.1;
  return std::min(q, 1.0);
}

}  // namespace orv::memory
