// Diagram kind and diagram source for tools of diagram-drawing servers, from
// a query that only describes the diagram: a block pasted into the query when
// there is one, otherwise a small sample of the kind the query mentions,
// titled with the query. Pure; thread-safe; nothing here fails.
#pragma once

#include <string>
#include <string_view>

namespace orv::parameter_engine {

// One of "mermaid", "d2", "graphviz", "erd", "plantuml", "class",
// "sequence", "activity", "usecase", "state", "component", "deployment",
// "object"; "plantuml" when the query names none.
std::string detect_diagram_type(std::string_view query);

// An embedded "@startuml"…"@enduml" block, or a fenced mermaid/d2/graphviz
// block, else the sample of the kind the query names (lines joined by line
// feeds, no final line feed).
std::string generate_diagram_code(std::string_view query);

// The PlantUML sample of `kind` ("erd", "class", "sequence", "activity",
// "usecase", "state", "component", "deployment", "object"; any other kind
// gives the class sample), titled with the query.
std::string plantuml_sample(std::string_view kind, std::string_view query);

// A PlantUML sequence of the participants the query names (end user, AI
// agent, orv or a system), titled with the query.
std::string user_flow_diagram(std::string_view query);

}  // namespace orv::parameter_engine
