// Collecting the names of an entity lookup.
#include "mcp_server/entities_lookup.h"

#include <set>

#include "memory/entity_tables.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

constexpr std::size_t kMaxNameBytes = 120;
constexpr std::string_view kBullet = "\u2022";

bool is_quote(char c) { return c == '"' || c == '\''; }

// Leading list marks and quotes (and the blanks between them) off the
// front, quotes off the back, then trimmed.
std::string_view clean(std::string_view candidate) {
  std::string_view s = util::trim(candidate);
  for (;;) {
    if (!s.empty() && (s.front() == '-' || s.front() == '*' || is_quote(s.front()))) {
      s.remove_prefix(1);
    } else if (s.starts_with(kBullet)) {
      s.remove_prefix(kBullet.size());
    } else {
      const std::string_view trimmed = util::trim(s);
      if (trimmed.size() == s.size()) break;
      s = trimmed;
    }
  }
  while (!s.empty() && is_quote(s.back())) s = util::trim(s.substr(0, s.size() - 1));
  return s;
}

void add_string_elements(const nlohmann::json& array, std::vector<std::string>& out) {
  for (const nlohmann::json& element : array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
}

void split_names(std::string_view text, std::vector<std::string>& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == ',' || text[i] == ';') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

// Every string under a "displayName" or "email" key, depth first in
// document order.
void collect_contact_names(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if ((it.key() == "displayName" || it.key() == "email") && it.value().is_string()) {
        out.push_back(it.value().get<std::string>());
      } else {
        collect_contact_names(it.value(), out);
      }
    }
  } else if (value.is_array()) {
    for (const nlohmann::json& element : value) collect_contact_names(element, out);
  }
}

}  // namespace

std::vector<std::string> tool_entities_lookup(const nlohmann::json& names,
                                              const std::optional<std::string_view>& text) {
  std::vector<std::string> candidates;
  if (names.is_array()) {
    add_string_elements(names, candidates);
  } else if (names.is_string()) {
    const std::string& value = names.get_ref<const std::string&>();
    const nlohmann::json parsed = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_array()) {
      add_string_elements(parsed, candidates);
    } else {
      split_names(value, candidates);
    }
  }
  if (text) {
    const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) collect_contact_names(parsed, candidates);
    for (memory::entities::EntityCandidate& found : memory::entities::extract_candidates(*text)) {
      candidates.push_back(std::move(found.display));
    }
  }

  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& candidate : candidates) {
    const std::string_view name = clean(candidate);
    if (name.empty() || name.size() > kMaxNameBytes) continue;
    std::string key = util::to_lower(name);
    if (key == "none" || !seen.insert(std::move(key)).second) continue;
    out.emplace_back(name);
  }
  return out;
}

}  // namespace orv::mcp_server
