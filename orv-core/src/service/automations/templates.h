// Automation templates: "{{ path.to.value }}" placeholders (a path of
// letters, digits and "_.[]+-", blanks allowed around it) filled from a
// JSON context (for actions, {"trigger": <event>} plus the results of the
// actions before). Rendering never fails: a path that does not resolve
// gives the empty text. Nothing here runs a shell or evaluates anything
// beyond the path lookup. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::automations {

// `tmpl` with every placeholder replaced by the value text of its path in
// `context`.
std::string render_template(std::string_view tmpl, const nlohmann::json& context);

// A copy of `value` with the templates in every string rendered; a rendered
// string that starts with "{" or "[" and parses as JSON becomes that value.
// Keys are not rendered.
nlohmann::json render_json_templates(const nlohmann::json& value, const nlohmann::json& context);

// Null gives "", a string its characters, anything else its compact JSON.
std::string template_value_text(const nlohmann::json& value);

// {"trigger": <a copy of event>}.
nlohmann::json trigger_context(const nlohmann::json& event);

}  // namespace orv::automations
