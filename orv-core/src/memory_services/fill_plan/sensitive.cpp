// The sensitive-field screen of the fill plan; see sensitive.h.
#include "fill_plan/sensitive.h"

#include <string>
#include <string_view>

#include "util/text.h"

namespace orv::memory::fill_plan {
namespace {

// Tried in this order; plain substrings, so "otp" inside "footprint" counts.
constexpr std::string_view kSensitiveWords[] = {
    "password", "passcode", "cvv", "card number", "ssn", "social security", "otp",
    "verification code",
};

}  // namespace

bool is_sensitive_field(const records::FormField& field) {
  const std::string type = util::to_lower(field.type);
  if (type == "hidden" || type == "password") return true;
  const std::string hint = util::to_lower(field.autocomplete);
  if (hint.starts_with("cc-") || hint == "one-time-code" ||
      hint.find("password") != std::string::npos)
    return true;
  const std::string text =
      util::to_lower(field.name + " " + field.label + " " + field.placeholder);
  for (std::string_view word : kSensitiveWords)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

bool is_fillable(const records::FormField& field) { return !is_sensitive_field(field); }

}  // namespace orv::memory::fill_plan
