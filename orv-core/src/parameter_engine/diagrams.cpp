/*
 * Answers with fixed values whatever the text: the diagram type is "plantuml", and code, sample
 * and flow diagram are empty.
 */
#include "parameter_engine/diagrams.h"

namespace orv::parameter_engine {

std::string detect_diagram_type(std::string_view) { return "plantuml"; }
std::string generate_diagram_code(std::string_view) { return {}; }
std::string plantuml_sample(std::string_view, std::string_view) { return {}; }
std::string user_flow_diagram(std::string_view) { return {}; }

}  // namespace orv::parameter_engine
