/*
 * Answers without reading the query: extract_from_query returns the field's name, the optional
 * results are absent and first_integer is 10. The languages and topics come as "[]", an empty JSON
 * array in text form.
 */
#include "parameter_engine/query_extraction.h"

namespace orv::parameter_engine {

std::string extract_from_query(EvalContext&, std::string_view, std::string_view field_name) {
  return std::string(field_name);
}
std::optional<std::string> field_heuristic(std::string_view, std::string_view) { return std::nullopt; }
std::string extract_by_regex(std::string_view, std::string_view) { return {}; }
std::string extract_languages_and_topics(std::string_view) { return "[]"; }
std::optional<std::string> find_url(std::string_view) { return std::nullopt; }
std::int32_t first_integer(std::string_view) { return 10; }

}  // namespace orv::parameter_engine
