// See secret_names.h.
#include "util/secret_names.h"

#include <algorithm>
#include <array>

namespace orv::util {
namespace {

// "apikey" and "oauth" stand here as words of their own because "APIKEY" and "OAUTH_URL" offer no
// cut inside them. Entries must be lower case, since names are lowered before the comparison.
constexpr std::array<std::string_view, 9> kSecretWords = {
    "key", "token", "secret", "password", "credential", "auth", "apikey", "authorization", "oauth"};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string current;
  auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // Digits count as lower case, so a capital after a digit starts a new word.
  auto is_lower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == '-') {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      current.clear();
      continue;
    }
    if (!current.empty() && is_upper(c)) {
      const char prev = current.back();
      const bool next_lower = i + 1 < name.size() && is_lower(name[i + 1]);
      // In "APIKey" the cut falls at "K": the capital "I" precedes it and "e" follows. In "APIKEY"
      // no lower-case letter follows, so it stays whole.
      if (is_lower(prev) || (is_upper(prev) && next_lower)) {
        words.push_back(std::move(current));
        current.clear();
      }
    }
    current += c;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool is_secret_name(std::string_view name) {
  for (const std::string& raw : name_words(name)) {
    const std::string word = lower_ascii(raw);
    for (std::string_view w : kSecretWords) {
      if (word == w) return true;
      // The length test allows exactly one extra character: "keys" matches "key", "keyss" does
      // not.
      if (word.size() == w.size() + 1 && word.starts_with(w) && word.back() == 's') return true;
    }
  }
  return false;
}

// Searches the uncut name, so "monkey" matches through "key".
bool mentions_secret_word(std::string_view name) {
  const std::string lowered = lower_ascii(name);
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

std::vector<std::string_view> withheld_child_variables() { return {"ORV_TOKEN", "QO_TOKEN"}; }

}  // namespace orv::util
