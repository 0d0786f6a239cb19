// Required arguments: which are still missing, and the "app" a sentence
// that asks to open an application names.
#include "brain_loader/required_args.h"

#include <re2/re2.h>

#include <algorithm>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::brain_loader {

namespace {

bool is_missing(const nlohmann::json& arguments, const std::string& name) {
  if (!arguments.is_object()) return true;
  auto it = arguments.find(name);
  if (it == arguments.end() || it->is_null()) return true;
  if (it->is_string()) return util::trim(it->get_ref<const std::string&>()).empty();
  if (it->is_array()) return it->empty();
  return false;
}

// The capture can only hold ASCII letters, digits, blanks, dots and hyphens,
// except that case-insensitive matching also lets the long s (U+017F) and
// the Kelvin sign (U+212A) stand for "s" and "k". The long s upper-cases to
// "S"; the Kelvin sign is its own upper case.
std::string upper_first(std::string_view word) {
  if (word.empty()) return {};
  if (word.starts_with("\xC5\xBF")) return "S" + std::string(word.substr(2));
  std::string out(word);
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string title_words(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && name[i] == ' ') ++i;
    std::size_t end = name.find(' ', i);
    if (end == std::string_view::npos) end = name.size();
    if (end > i) {
      if (!out.empty()) out += ' ';
      out += upper_first(name.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

const re2::RE2& app_open_pattern() {
  static const re2::RE2 pattern(
      R"((?i)\b(?:open|launch|start|switch\s+to|go\s+to)\s+(?:the\s+|my\s+)?([A-Za-z0-9][A-Za-z0-9 .\-]{0,40}?)(?:\s+app)?(?:\s+(?:and|then|to|so)\b|[,.:;!?]|$))",
      re2::RE2::Quiet);
  return pattern;
}

}  // namespace

std::vector<std::string> schema_required_fields(const nlohmann::json& input_schema,
                                                const nlohmann::json& arguments) {
  std::vector<std::string> missing;
  if (!input_schema.is_object()) return missing;
  auto required = input_schema.find("required");
  if (required == input_schema.end() || !required->is_array()) return missing;
  for (const auto& element : *required) {
    if (!element.is_string()) continue;
    const auto& name = element.get_ref<const std::string&>();
    if (is_missing(arguments, name)) missing.push_back(name);
  }
  return missing;
}

void detect_app_open_intent(const nlohmann::json& input_schema, nlohmann::json& arguments,
                            std::string_view query) {
  if (!input_schema.is_object()) return;
  auto required = input_schema.find("required");
  if (required == input_schema.end() || !required->is_array() || required->empty()) return;
  if (std::none_of(required->begin(), required->end(),
                   [](const nlohmann::json& e) { return e.is_string() && e == "app"; }))
    return;
  const auto missing = schema_required_fields(input_schema, arguments);
  if (std::find(missing.begin(), missing.end(), "app") == missing.end()) return;

  const re2::RE2& pattern = app_open_pattern();
  if (!pattern.ok()) return;
  const std::string_view text = util::trim(query);
  re2::StringPiece name;
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &name)) return;
  const std::string app = title_words(util::trim(std::string_view(name.data(), name.size())));
  if (app.empty() || !arguments.is_object()) return;
  arguments["app"] = app;
}

}  // namespace orv::brain_loader
