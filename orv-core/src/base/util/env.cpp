// Process environment helpers; see env.h.
#include "util/env.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "util/text.h"

namespace orv::env {
namespace {

// Reads and changes the process environment, with this name check in front of each access to a
// single variable. get adds a UTF-8 check, and truthy passes its result on to parse_switch. set
// and unset change one variable through the C library, while set_all works out the final values
// first, builds a new array and swaps environ once. Nothing here locks, so changes must not
// overlap with reads on other threads.
bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

const char* raw_get(std::string_view name) {
  if (!valid_name(name)) return nullptr;
  // The pointer leads into the environment itself and may go stale when the variable changes, so
  // get copies the text at once.
  return std::getenv(std::string(name).c_str());
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The lead byte fixes the length and the range allowed for the second byte; later bytes must lie
// in 0x80 to 0xBF. "é" is C3 A9: C3 asks for two bytes and A9 is in range. Lead bytes C0 and C1
// are refused because they could only start overlong forms.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // A smaller second byte would be an overlong form of a character that fits in two bytes.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      // Anything above would pass U+10FFFF, the last code point.
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and the check keeps the loop below
    // inside it.
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      auto x = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  const char* v = raw_get(name);
  if (!v) return std::nullopt;
  std::string value(v);
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

bool is_set(std::string_view name) { return raw_get(name) != nullptr; }

void set(std::string_view name, std::string_view value) {
  if (!valid_name(name) || value.find('\0') != std::string_view::npos) return;
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset(std::string_view name) {
  if (!valid_name(name)) return;
  ::unsetenv(std::string(name).c_str());
}

std::size_t set_all(std::span<const std::pair<std::string, std::string>> assignments,
                    bool override_existing) {
  // Where each variable stands in the current array: its first entry, the
  // one getenv finds.
  std::vector<char*> entries;
  // The keys are views into the current environment texts, and those of the maps below into the
  // assignments, so neither may change until the new texts are built.
  std::unordered_map<std::string_view, std::size_t> slot;
  // environ itself can be null, for instance after clearenv().
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (const auto eq = entry.find('='); eq != std::string_view::npos)
      slot.try_emplace(entry.substr(0, eq), entries.size());
    entries.push_back(*e);
  }
  // The value each assignment leaves a variable with, in the order the
  // variables were first assigned.
  std::unordered_map<std::string_view, std::string_view> chosen;
  std::vector<std::string_view> order;
  std::size_t applied = 0;
  for (const auto& [name, value] : assignments) {
    if (!valid_name(name) || value.find('\0') != std::string::npos) continue;
    const auto it = chosen.find(name);
    // Without overriding, a name already in the environment or chosen earlier in this call is left
    // alone.
    if (!override_existing && (it != chosen.end() || slot.contains(name))) continue;
    if (it == chosen.end()) {
      chosen.emplace(name, value);
      order.push_back(name);
    } else {
      // Only the value changes. Two assignments to B with overriding count as two but produce one
      // entry, holding the second value.
      it->second = value;
    }
    ++applied;
  }
  // With nothing to apply, the current array stays in place and no memory is kept.
  if (order.empty()) return applied;

  std::size_t bytes = 0;
  // The 2 covers "=" and the closing NUL: name "A" with value "1" takes 4 bytes.
  for (const auto name : order) bytes += name.size() + chosen[name].size() + 2;
  auto text = std::make_unique<char[]>(bytes);
  char* at = text.get();
  for (const auto name : order) {
    char* entry = at;
    const std::string_view value = chosen[name];
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '=';
    at = std::copy(value.begin(), value.end(), at);
    *at++ = '\0';
    if (const auto s = slot.find(name); s != slot.end()) {
      // Reuses the slot of the first entry, so getenv meets the new text before any later
      // duplicate of the name.
      entries[s->second] = entry;
    } else {
      entries.push_back(entry);
    }
  }
  // Readers of environ find its end by this null pointer.
  entries.push_back(nullptr);
  auto array = std::make_unique<char*[]>(entries.size());
  std::copy(entries.begin(), entries.end(), array.get());

  // Never freed, not even at exit, when handlers may still call getenv():
  // the environment points into these for as long as the process runs, and a
  // later setenv() may copy the array but never the texts.
  struct Kept {
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::unique_ptr<char*[]>> arrays;
  };
  // The static is only a reference to a heap object, so no destructor runs for it at exit.
  static Kept& kept = *new Kept;
  environ = array.get();
  // Moving the owner leaves the buffer where it is, so the pointers stored in the array stay
  // valid.
  kept.texts.push_back(std::move(text));
  kept.arrays.push_back(std::move(array));
  return applied;
}

bool parse_switch(std::optional<std::string_view> text, bool default_value) {
  if (!text) return default_value;
  static constexpr std::array<std::string_view, 4> on = {"1", "yes", "on", "true"};
  static constexpr std::array<std::string_view, 4> off = {"0", "no", "off", "false"};
  // Only the ends are trimmed and whole words compared, so " OFF " is false while "t rue" falls
  // through to the default.
  auto word = trim(*text);
  for (auto w : on)
    if (util::ascii_iequals(word, w)) return true;
  for (auto w : off)
    if (util::ascii_iequals(word, w)) return false;
  return default_value;
}

bool truthy(std::string_view name, bool default_value) {
  auto value = get(name);
  if (!value) return default_value;
  return parse_switch(std::string_view(*value), default_value);
}

}  // namespace orv::env
