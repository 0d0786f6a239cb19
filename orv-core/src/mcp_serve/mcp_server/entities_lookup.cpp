// Collecting the names of an entity lookup; see entities_lookup.h.
#include "mcp_server/entities_lookup.h"

#include <unordered_set>

#include "memory/entity_tables.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

constexpr std::size_t kMaxNameBytes = 120;
constexpr std::string_view kBullet = "\u2022";

bool is_mark(char c) { return c == '"' || c == '\'' || c == '*' || c == '-'; }

// The candidate without marks at either end. The blanks between marks go
// with them, so "- **Ada**" and "\u2022 Ada" both give the bare name.
std::string_view clean(std::string_view candidate) {
  std::string_view s = util::trim(candidate);
  for (;; s = util::trim(s)) {
    if (!s.empty() && is_mark(s.front())) {
      s.remove_prefix(1);
    } else if (!s.empty() && is_mark(s.back())) {
      s.remove_suffix(1);
    } else if (s.starts_with(kBullet)) {
      s.remove_prefix(kBullet.size());
    } else if (s.ends_with(kBullet)) {
      s.remove_suffix(kBullet.size());
    } else {
      break;
    }
  }
  return s;
}

void push_string_elements(const nlohmann::json& array, std::vector<std::string>& out) {
  for (const nlohmann::json& element : array)
    if (element.is_string()) push_lookup_name(out, element.get_ref<const std::string&>());
}

void push_split(std::string_view text, std::vector<std::string>& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == ',' || text[i] == ';') {
      push_lookup_name(out, text.substr(start, i - start));
      start = i + 1;
    }
  }
}

// Every string under a "displayName" or "email" key, depth first in
// document order.
void push_contact_names(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if ((it.key() == "displayName" || it.key() == "email") && it.value().is_string()) {
        push_lookup_name(out, it.value().get_ref<const std::string&>());
      } else {
        push_contact_names(it.value(), out);
      }
    }
  } else if (value.is_array()) {
    for (const nlohmann::json& element : value) push_contact_names(element, out);
  }
}

}  // namespace

void push_lookup_name(std::vector<std::string>& names, std::string_view candidate) {
  const std::string_view name = clean(candidate);
  if (name.empty() || name.size() > kMaxNameBytes || util::ascii_iequals(name, "none")) return;
  names.emplace_back(name);
}

void dedupe_lookup_names(std::vector<std::string>& names) {
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!seen.insert(util::to_lower(util::trim(names[i]))).second) continue;
    if (kept != i) names[kept] = std::move(names[i]);
    ++kept;
  }
  names.resize(kept);
}

std::vector<std::string> collect_lookup_names(const nlohmann::json& names,
                                              const std::optional<std::string_view>& text) {
  std::vector<std::string> out;
  if (names.is_array()) {
    push_string_elements(names, out);
  } else if (names.is_string()) {
    const std::string_view value = util::trim(names.get_ref<const std::string&>());
    const nlohmann::json parsed = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_array()) {
      push_string_elements(parsed, out);
    } else {
      push_split(value, out);
    }
  }
  if (text) {
    const nlohmann::json parsed =
        nlohmann::json::parse(util::trim(*text), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) push_contact_names(parsed, out);
    for (EntityCandidate& found : extract_candidates(*text)) out.push_back(std::move(found.display));
  }
  dedupe_lookup_names(out);
  return out;
}

}  // namespace orv::memory::entities
