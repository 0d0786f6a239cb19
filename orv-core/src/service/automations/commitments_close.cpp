/*
 * Reads one closing claim from JSON: a missing or wrongly typed member falls back to empty text or
 * zero, and a blank "matches" rejects the element.
 */
#include "automations/commitments_close.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace orv::commitments {

namespace {

std::string trimmed_text(const nlohmann::json& element, const char* key) {
  if (!element.is_object()) return {};
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return {};
  return std::string(util::trim(it->get_ref<const std::string&>()));
}

}  // namespace

std::optional<CloseClaim> parse_close(const nlohmann::json& element) {
  CloseClaim out;
  out.matches = trimmed_text(element, "matches");
  if (out.matches.empty()) return std::nullopt;
  out.evidence = trimmed_text(element, "evidence");
  // No range is enforced: -2 stays -2, while the text "0.9" leaves the default 0.
  if (auto it = element.find("confidence"); it != element.end() && it->is_number()) {
    out.confidence = it->get<double>();
  }
  return out;
}

}  // namespace orv::commitments
