// Word lists of the parameter engine; see word_lists.h.
#include "parameter_engine/word_lists.h"

#include <algorithm>
#include <array>

#include "parameter_engine/query_text.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::parameter_engine {

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = is_white_space(next_code_point(text, i));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string> split_ascii_words(std::string_view text) {
  std::vector<std::string> pieces(1);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      pieces.back().push_back(static_cast<char>(c + 32));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      pieces.back().push_back(ch);
    } else if (c < 0x80 || (c & 0xC0) != 0x80) {
      // Every ASCII separator, and each non-ASCII character once (at its
      // lead byte, or at a stray byte).
      pieces.emplace_back();
    }
  }
  return pieces;
}

bool is_capability_word(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kWords = {
      "api", "web", "file", "memory", "search", "browser", "database", "automation", "integration"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

bool is_meaningful_word(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kStop = {"find", "with", "server", "suggest",
                                                            "recommend"};
  return word.size() >= 4 && std::find(kStop.begin(), kStop.end(), word) == kStop.end();
}

std::vector<std::string> collect_keywords(std::string_view query) {
  std::vector<std::string> kept;
  for (const std::string_view w : white_space_words(query)) {
    if (!is_meaningful_word(w)) continue;
    kept.emplace_back(w);
    if (kept.size() == 5) break;
  }
  return kept;
}

std::vector<std::string> collect_capabilities(std::string_view query) {
  std::vector<std::string> found;
  for (const std::string_view w : white_space_words(query)) {
    if (is_capability_word(w)) found.emplace_back(w);
  }
  return found;
}

std::vector<std::string> query_words(std::string_view q) { return split_ascii_words(q); }
std::vector<std::string> capability_words(std::string_view q) { return collect_capabilities(q); }
std::vector<std::string> query_keywords(std::string_view q) { return collect_keywords(q); }

std::optional<std::string> memory_line(const nlohmann::json& hit) {
  std::string path = "?";
  std::string_view text;
  if (hit.is_object()) {
    if (auto p = hit.find("path"); p != hit.end() && p->is_string()) path = p->get<std::string>();
    if (auto t = hit.find("text"); t != hit.end() && t->is_string()) {
      text = t->get_ref<const std::string&>();
    }
  }
  std::string_view rest = text;
  const std::string_view first = util::trim(util::next_line(rest));
  if (first.empty()) return std::nullopt;
  return "- [" + path + "] " + std::string(first);
}

std::vector<std::string> memory_lines(const std::vector<nlohmann::json>& hits) {
  std::vector<std::string> lines;
  for (const auto& hit : hits) {
    if (auto line = memory_line(hit)) lines.push_back(std::move(*line));
  }
  return lines;
}

void remove_word(std::vector<std::string>& words, std::string_view lower_word) {
  std::erase_if(words, [&](const std::string& w) { return util::to_lower(w) == lower_word; });
}

}  // namespace orv::parameter_engine
