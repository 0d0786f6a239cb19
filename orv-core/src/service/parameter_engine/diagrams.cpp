// Diagram kinds and diagram source; see diagrams.h.
#include "parameter_engine/diagrams.h"

#include <initializer_list>
#include <vector>

#include "parameter_engine/query_text.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

// Turns the words of a query into a diagram kind or into diagram source. Both operations
// lower-case the query and pass it through one ordered table of substring triggers, and each maps
// the resulting row in its own switch. Source generation looks first for a complete block pasted
// into the query and reads the table only when there is none. The samples are fixed text joined
// with line feeds, and all but the Mermaid one carry the query in its original case. No state is
// kept between calls.
std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (const std::string_view line : lines) {
    // The flag, not an empty `out`, decides whether a separator is due, so an empty first line
    // survives: {"", "user: {"} gives "\nuser: {".
    if (!first) out.push_back('\n');
    first = false;
    out += line;
  }
  return out;
}

// For lines built at run time: line feeds stand between lines only, and an empty vector gives an
// empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Substring test without word boundaries, so "dotnet" hits "dot".
bool any_of(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const std::string_view p : parts) {
    if (contains(text, p)) return true;
  }
  return false;
}

// The rows of the trigger table; kPlantuml and kUserFlow are the rows that
// only one of the two operations reads.
enum class Row {
  kMermaid,
  kD2,
  kGraphviz,
  kErd,
  // Returned only when `for_kind` is true; the source side sends the query on through the later
  // rows.
  kPlantuml,
  kClass,
  kSequence,
  kActivity,
  kUsecase,
  kState,
  kComponent,
  kDeployment,
  kObject,
  kInteraction,
  kUserFlow,
  // Returned only when `for_kind` is false, so only generate_diagram_code meets it.
  kServiceFlow,
  kOther
};

// The first match wins, so the order of the rows is part of the behaviour: "sequence diagram of
// the workflow" is kSequence, not kActivity. `lc` must already be lower case, because the triggers
// are.
Row trigger_row(std::string_view lc, bool for_kind) {
  if (contains(lc, "mermaid")) return Row::kMermaid;
  if (contains(lc, "d2")) return Row::kD2;
  if (any_of(lc, {"graphviz", "dot"})) return Row::kGraphviz;
  if (any_of(lc, {"erd", "entity relationship"})) return Row::kErd;
  // For the kind, "plantuml sequence diagram" stops here; for the source it goes on to kSequence,
  // which picks the better sample.
  if (for_kind && contains(lc, "plantuml")) return Row::kPlantuml;
  if (any_of(lc, {"class diagram", "class model"})) return Row::kClass;
  if (any_of(lc, {"sequence diagram", "sequence model"})) return Row::kSequence;
  if (any_of(lc, {"activity diagram", "workflow"})) return Row::kActivity;
  if (any_of(lc, {"usecase diagram", "use case"})) return Row::kUsecase;
  if (any_of(lc, {"state diagram", "state machine"})) return Row::kState;
  if (any_of(lc, {"component diagram", "component model"})) return Row::kComponent;
  if (any_of(lc, {"deployment diagram", "deployment model"})) return Row::kDeployment;
  if (any_of(lc, {"object diagram", "object model"})) return Row::kObject;
  // The leading space matches "the user flow" but not a query that starts with "user flow"; the
  // next row takes that one, and both switches treat the two rows alike.
  if (any_of(lc, {"interact", " user flow"})) return Row::kInteraction;
  if (contains(lc, "user flow") || (contains(lc, "user") && any_of(lc, {"agent", "ai "}))) {
    return Row::kUserFlow;
  }
  // Both parts are needed: "the service flow" matches, "show the order flow" does not.
  if (!for_kind && contains(lc, "flow") && any_of(lc, {"qo", "service"})) return Row::kServiceFlow;
  return Row::kOther;
}

std::string mermaid_sample() {
  return join_lines({"graph TD", "    A[Start] --> B{Decision}", "    B -->|Yes| C[Action 1]",
                     "    B -->|No| D[Action 2]", "    C --> E[End]", "    D --> E", "    ",
                     "    classDef startEnd fill:#f9f,stroke:#333,stroke-width:2px",
                     "    classDef decision fill:#bbf,stroke:#333,stroke-width:2px",
                     "    classDef action fill:#bfb,stroke:#333,stroke-width:2px", "    ",
                     "    class A,E startEnd", "    class B decision", "    class C,D action"});
}

// The leading "" leaves a blank line between the title and the first shape.
std::string d2_sample(std::string_view query) {
  return "title: " + std::string(query) + "\n" +
         join_lines({"", "user: {", "  label: User", "  shape: person", "}", "", "system: {",
                     "  label: System", "  shape: rectangle", "}", "", "database: {",
                     "  label: Database", "  shape: cylinder", "}", "", "user -> system: interacts",
                     "system -> database: stores data"});
}

std::string graphviz_sample(std::string_view query) {
  std::string name(query);
  // Spaces become underscores so that the words form one graph name: "a dot b" gives "digraph
  // a_dot_b {".
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return "digraph " + name + " {\n" +
         join_lines({"    rankdir=TB;", "    node [shape=box, style=filled, fillcolor=lightblue];",
                     "    edge [color=black];", "    ", "    A [label=\"Start\"];",
                     "    B [label=\"Process\"];", "    C [label=\"End\"];", "    ", "    A -> B;",
                     "    B -> C;", "}"});
}

std::string plantuml_body(std::string_view kind) {
  if (kind == "erd") {
    return join_lines({"entity User {", "  * id : INT", "  --", "  * name : VARCHAR(100)",
                       "  * email : VARCHAR(255)", "  created_at : TIMESTAMP", "}", "",
                       "entity Order {", "  * id : INT", "  --", "  * user_id : INT",
                       "  * total : DECIMAL(10,2)", "  status : VARCHAR(50)", "}", "",
                       "User ||--o{ Order : places"});
  }
  if (kind == "sequence") {
    return join_lines({"participant User", "participant System", "participant Database", "",
                       "User -> System : request", "System -> Database : query",
                       "Database --> System : response", "System --> User : result"});
  }
  if (kind == "activity") {
    return join_lines({"start", ":Initialize;", ":Process request;", "if (Valid?) then (yes)",
                       "  :Execute;", "else (no)", "  :Handle error;", "endif", ":Complete;",
                       "stop"});
  }
  if (kind == "usecase") {
    return join_lines({"actor User", "actor Admin", "", "rectangle System {", "  usecase \"Login\"",
                       "  usecase \"View Data\"", "  usecase \"Manage Users\"", "}", "",
                       "User --> \"Login\"", "User --> \"View Data\"",
                       "Admin --> \"Manage Users\""});
  }
  if (kind == "state") {
    return join_lines({"[*] --> Initial", "Initial --> Processing : start",
                       "Processing --> Completed : success", "Processing --> Error : failure",
                       "Error --> Processing : retry", "Completed --> [*]"});
  }
  if (kind == "component") {
    return join_lines({"component [Web Interface]", "component [API Server]",
                       "component [Database]", "", "[Web Interface] --> [API Server] : HTTP",
                       "[API Server] --> [Database] : SQL"});
  }
  if (kind == "deployment") {
    return join_lines({"node \"Web Server\" {", "  artifact [Web App]", "}",
                       "node \"Database Server\" {", "  database [PostgreSQL]", "}", "",
                       "[Web App] --> [PostgreSQL] : connects"});
  }
  if (kind == "object") {
    return join_lines({"object user1 as \"User: John\"", "object user2 as \"User: Jane\"",
                       "object system1 as \"System: Main\"", "", "user1 --> system1 : uses",
                       "user2 --> system1 : uses"});
  }
  // Reached for "class" and for a kind that no branch above names.
  return join_lines({"class User {", "-String name", "-String email", "+login()", "+logout()", "}",
                     "", "class System {", "-String version", "+process()", "}", "",
                     "User --> System : uses"});
}

// The block after the first `marker` up to the next fence, trimmed.
bool fenced_block(std::string_view query, std::string_view marker, std::string& out) {
  const std::size_t at = query.find(marker);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = query.substr(at + marker.size());
  // The search starts behind the marker, so its own backticks cannot close it. Any later fence
  // does, even one that opens another block.
  const std::size_t close = rest.find("```");
  // `out` stays untouched on failure, so the caller can try the next marker with the same string.
  if (close == std::string_view::npos) return false;
  // Trimming drops the line feeds next to the fences; indentation of the inner lines stays.
  out = std::string(util::trim(rest.substr(0, close)));
  return true;
}

}  // namespace

std::string detect_diagram_type(std::string_view query) {
  switch (trigger_row(util::to_lower(query), true)) {
    case Row::kMermaid:
      return "mermaid";
    case Row::kD2:
      return "d2";
    case Row::kGraphviz:
      return "graphviz";
    case Row::kErd:
      return "erd";
    case Row::kClass:
      return "class";
    case Row::kSequence:
    // These rows share "sequence" because user_flow_diagram, which draws them, writes a PlantUML
    // sequence.
    case Row::kInteraction:
    case Row::kUserFlow:
      return "sequence";
    case Row::kActivity:
      return "activity";
    case Row::kUsecase:
      return "usecase";
    case Row::kState:
      return "state";
    case Row::kComponent:
      return "component";
    case Row::kDeployment:
      return "deployment";
    case Row::kObject:
      return "object";
    // Takes kPlantuml and kOther; kServiceFlow cannot occur with `for_kind` true.
    default:
      return "plantuml";
  }
}

std::string generate_diagram_code(std::string_view query) {
  if (const std::size_t start = query.find("@startuml"); start != std::string_view::npos) {
    // Searching from the opening tag ignores an earlier "@enduml" and ends the block at the first
    // one after it. With none, control falls through to the fences and the table.
    const std::size_t end = query.find("@enduml", start);
    if (end != std::string_view::npos) {
      // The closing tag is included: a start at 8 and an end at 25 give a length of 25 + 7 - 8 =
      // 24.
      return std::string(query.substr(start, end + std::string_view("@enduml").size() - start));
    }
  }
  std::string block;
  // Markers are tried in this order, not by their place in the query, and their case must match.
  for (const std::string_view marker : {"```mermaid", "```d2", "```graphviz"}) {
    if (fenced_block(query, marker, block)) return block;
  }
  // Only the table sees lower case; the samples get the query as written.
  switch (trigger_row(util::to_lower(query), false)) {
    case Row::kMermaid:
      return mermaid_sample();
    case Row::kD2:
      return d2_sample(query);
    case Row::kGraphviz:
      return graphviz_sample(query);
    case Row::kErd:
      return plantuml_sample("erd", query);
    case Row::kSequence:
      return plantuml_sample("sequence", query);
    case Row::kActivity:
      return plantuml_sample("activity", query);
    case Row::kUsecase:
      return plantuml_sample("usecase", query);
    case Row::kState:
      return plantuml_sample("state", query);
    case Row::kComponent:
      return plantuml_sample("component", query);
    case Row::kDeployment:
      return plantuml_sample("deployment", query);
    case Row::kObject:
      return plantuml_sample("object", query);
    case Row::kInteraction:
    case Row::kUserFlow:
    case Row::kServiceFlow:
      return user_flow_diagram(query);
    // Takes kClass and kOther, so a query without a trigger still gets a diagram.
    default:
      return plantuml_sample("class", query);
  }
}

std::string plantuml_sample(std::string_view kind, std::string_view query) {
  return "@startuml\nTitle: " + std::string(query) + "\n\n" + plantuml_body(kind) + "\n@enduml";
}

std::string user_flow_diagram(std::string_view query) {
  const std::string lc = util::to_lower(query);
  std::vector<std::string> labels;
  if (any_of(lc, {"end user", "user"})) labels.emplace_back("End User");
  if (any_of(lc, {"ai agent", "agent"})) labels.emplace_back("AI Agent");
  if (any_of(lc, {"qo ", " system", "service"})) {
    // One label for either name, which limits the list to three participants.
    labels.emplace_back(contains(lc, "qo ") ? "orv" : "System");
  }
  // Without a named participant the diagram would have no messages; "Interact" gets User and
  // System.
  if (labels.empty()) labels = {"User", "System"};
  std::vector<std::string> aliases;
  for (const auto& label : labels) {
    // The arrows below use the alias unquoted, so it must not contain spaces. `aliases` keeps the
    // order of `labels`, and the participant loop relies on equal indexes.
    std::string alias = label;
    for (char& c : alias) {
      if (c == ' ') c = '_';
    }
    aliases.push_back(std::move(alias));
  }
  std::vector<std::string> lines = {"@startuml", "Title: " + std::string(query), ""};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    lines.push_back("participant \"" + labels[i] + "\" as " + aliases[i]);
  }
  lines.emplace_back("");
  // A single participant is declared but exchanges no messages.
  if (aliases.size() >= 2) {
    lines.push_back(aliases[0] + " -> " + aliases[1] + " : request / question");
    lines.push_back(aliases[1] + " --> " + aliases[0] + " : response / answer");
  }
  // The middle participant talks to both others: it answers the first and uses the third.
  if (aliases.size() == 3) {
    lines.push_back(aliases[1] + " -> " + aliases[2] + " : use");
    lines.push_back(aliases[2] + " --> " + aliases[1] + " : result");
  }
  lines.emplace_back("@enduml");
  return joined(lines);
}

}  // namespace orv::parameter_engine
