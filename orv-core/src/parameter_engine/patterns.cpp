/*
 * Gives every transform a fixed result without using the EvalContext: fill_template returns its
 * template as a JSON string, and the other transforms return an empty JSON string, which is
 * neither null nor an Error. The LLM extraction cap is 3.
 */
#include "parameter_engine/patterns.h"

namespace orv::parameter_engine {

Result<nlohmann::json> apply_conditional(EvalContext&, std::string_view, std::string_view) {
  return nlohmann::json("");
}
Result<nlohmann::json> fill_template(std::string_view tmpl, std::string_view) {
  return nlohmann::json(std::string(tmpl));
}
nlohmann::json apply_map(std::string_view, std::string_view) { return nlohmann::json(""); }
nlohmann::json apply_template_select(EvalContext&, std::string_view, std::string_view) {
  return nlohmann::json("");
}
nlohmann::json apply_llm(EvalContext&, std::string_view, std::string_view) { return nlohmann::json(""); }
nlohmann::json apply_script(EvalContext&, std::string_view, std::string_view) { return nlohmann::json(""); }
std::uint32_t llm_extraction_cap() { return 3; }

}  // namespace orv::parameter_engine
