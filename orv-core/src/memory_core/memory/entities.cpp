// Query expansion: the query's keys (long words, handles and neighbouring
// word pairs) looked up as alias keys, each owner's other aliases returned.
// Keys are walked in query order so that one query gives the same names in
// every process.
#include "memory/entities.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_set>

#include "memory/entity_tables.h"
#include "sqlite/sqlite.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

namespace uc = tokenizer::unicode;

constexpr std::string_view kAliasesOfOwnerSql =
    "SELECT a.entity_id, b.display FROM memory_entity_aliases a "
    "JOIN memory_entity_aliases b ON b.entity_id = a.entity_id WHERE a.alias_key = ?1";

bool expansion_off() {
  const char* value = std::getenv("ORV_MEMORY_ENTITY_EXPANSION");
  if (value == nullptr) return false;
  constexpr std::array<std::string_view, 5> kOff = {"0", "no", "NO", "false", "FALSE"};
  return std::ranges::find(kOff, std::string_view(value)) != kOff.end();
}

// The lower-cased query cut at every character that is neither
// alphanumeric nor "_" nor "@"; no empty pieces.
std::vector<std::string_view> tokens_of(std::string_view lowered) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t at = i;
    const char32_t c = uc::next(lowered, i);
    const bool keep = c == U'_' || c == U'@' || uc::is_alphanumeric(c);
    if (!keep && start != std::string_view::npos) {
      out.push_back(lowered.substr(start, at - start));
      start = std::string_view::npos;
    } else if (keep && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(lowered.substr(start));
  return out;
}

// Each key once, at its first place: a token longer than 3 bytes or one
// that begins with "@", then the pair it begins with its right neighbour.
std::vector<std::string> keys_of(const std::vector<std::string_view>& tokens) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string key) {
    if (seen.insert(key).second) keys.push_back(std::move(key));
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].size() > 3 || tokens[i].starts_with('@')) add(std::string(tokens[i]));
    if (i + 1 < tokens.size()) {
      std::string pair(tokens[i]);
      pair += ' ';
      pair += tokens[i + 1];
      add(std::move(pair));
    }
  }
  return keys;
}

}  // namespace

std::vector<std::string> expand_query(sqlite::Connection& conn, std::string_view query,
                                      std::size_t limit) {
  std::vector<std::string> out;
  if (expansion_off()) return out;
  const std::string lowered = util::to_lower(query);
  const std::vector<std::string> keys = keys_of(tokens_of(lowered));
  if (keys.empty()) return out;

  auto st = conn.cached(kAliasesOfOwnerSql);
  if (!st) return out;
  for (const std::string& key : keys) {
    if (!st->reset() || !st->bind(1, key)) continue;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (!st->read_int(0)) continue;
      auto display = st->read_text(1);
      if (!display) continue;
      const std::string normalised = alias_key(*display);
      if (normalised.empty() || lowered.find(normalised) != std::string::npos) continue;
      if (std::ranges::find(out, *display) != out.end()) continue;
      out.push_back(std::move(*display));
      if (out.size() >= limit) return out;
    }
  }
  return out;
}

}  // namespace orv::memory::entities
