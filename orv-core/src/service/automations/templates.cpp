// Automation templates; see templates.h.
#include "automations/templates.h"

#include <cstddef>
#include <optional>

#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::automations {
namespace {

using json = nlohmann::json;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Letters, digits, "_", ".", "[" and "]"; and the signs "+" and "-", so that
// an index written with a sign is a placeholder whose lookup decides (a "+"
// index resolves, a "-" one does not) instead of text left as it stands.
bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '[' || c == ']' || c == '+' || c == '-';
}

// A placeholder "{{", blanks, a path, blanks, "}}" starting at `at`: its end
// and the path, or nothing. The four parts use disjoint characters, so one
// forward scan decides (no backtracking, linear in the text).
struct Placeholder {
  std::size_t end;
  std::string_view path;
};
std::optional<Placeholder> placeholder_at(std::string_view text, std::size_t at) {
  if (text.compare(at, 2, "{{") != 0) return std::nullopt;
  std::size_t i = at + 2;
  while (i < text.size() && is_space(text[i])) ++i;
  const std::size_t path_start = i;
  while (i < text.size() && is_path_char(text[i])) ++i;
  if (i == path_start) return std::nullopt;
  const std::string_view path = text.substr(path_start, i - path_start);
  while (i < text.size() && is_space(text[i])) ++i;
  if (text.compare(i, 2, "}}") != 0) return std::nullopt;
  return Placeholder{i + 2, path};
}

// An array index: decimal digits, one leading "+" allowed, that fit.
std::optional<std::size_t> array_index(std::string_view segment) {
  const auto n = util::parse_u64(segment);
  if (!n || *n > static_cast<std::uint64_t>(SIZE_MAX)) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// The value at the dotted `path` in `context`, or null when it does not
// resolve (a missing key, a bad index, a walk into a scalar).
const json* resolve(std::string_view path, const json& context) {
  const json* at = &context;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (at->is_object()) {
      const auto it = at->find(std::string(segment));
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      const auto index = array_index(segment);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[*index];
    } else {
      return nullptr;
    }
    if (dot == std::string_view::npos) return at;
    start = dot + 1;
  }
}

}  // namespace

std::string template_value_text(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string render_template(std::string_view tmpl, const json& context) {
  std::string out;
  std::size_t rest = 0;
  bool any = false;
  for (std::size_t at = tmpl.find("{{"); at != std::string_view::npos; at = tmpl.find("{{", at)) {
    const auto found = placeholder_at(tmpl, at);
    if (!found) {
      ++at;
      continue;
    }
    if (!any) out.reserve(tmpl.size());
    any = true;
    out.append(tmpl.substr(rest, at - rest));
    if (const json* v = resolve(found->path, context)) out += template_value_text(*v);
    rest = at = found->end;
  }
  if (!any) return std::string(tmpl);
  out.append(tmpl.substr(rest));
  return out;
}

json render_json_templates(const json& value, const json& context) {
  if (value.is_string()) {
    std::string text = render_template(value.get_ref<const std::string&>(), context);
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
      if (auto parsed = util::parse_json(text)) return std::move(*parsed);
    }
    return json(std::move(text));
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(render_json_templates(element, context));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, element] : value.items()) out[key] = render_json_templates(element, context);
    return out;
  }
  return value;
}

json trigger_context(const json& event) { return json{{"trigger", event}}; }

}  // namespace orv::automations
