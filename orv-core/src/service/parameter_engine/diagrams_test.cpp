// Tests of the diagram kinds and the diagram source: the trigger table with
// its substring traps, the embedded blocks, and the samples pinned whole.
#include "parameter_engine/diagrams.h"

#include <gtest/gtest.h>

namespace orv::parameter_engine {
namespace {

// Pins the diagram kinds and the generated source as exact strings, so a change to a trigger, to
// its order or to a sample's spacing shows up here. The cases go through the public functions
// only: the kind table first, then the samples, the pasted blocks and the participant diagrams.
// Expected PlantUML text is put together by a helper that repeats the frame independently of the
// code under test. The class body is shared because it is also the result for queries without a
// trigger.
constexpr std::string_view kClassBody =
    "class User {\n-String name\n-String email\n+login()\n+logout()\n}\n\n"
    "class System {\n-String version\n+process()\n}\n\nUser --> System : uses";

// Writes the frame out again instead of calling plantuml_sample, so a change to the frame fails
// the tests.
std::string titled(std::string_view query, std::string_view body) {
  return "@startuml\nTitle: " + std::string(query) + "\n\n" + std::string(body) + "\n@enduml";
}

TEST(DiagramKinds, TriggerTable) {
  // Substring hits are pinned on purpose: "add2" counts as d2, "dotnet" as dot and "nerd" as erd.
  // A move to whole-word matching would change these results.
  const struct {
    const char* query;
    const char* kind;
  } cases[] = {
      {"a Mermaid chart", "mermaid"},
      {"use d2 here", "d2"},
      {"add2 numbers", "d2"},
      {"graphviz of it", "graphviz"},
      {"the dotnet runtime", "graphviz"},
      {"entity relationship of the shop", "erd"},
      {"a nerd table", "erd"},
      // "order" holds r-d-e, not "erd".
      {"show the order flow", "plantuml"},
      {"plantuml please", "plantuml"},
      {"Draw a class diagram of the shop", "class"},
      {"a class model", "class"},
      {"sequence diagram of login", "sequence"},
      {"the checkout workflow", "activity"},
      {"the main use case", "usecase"},
      {"a state machine", "state"},
      {"component model of the app", "component"},
      {"deployment diagram", "deployment"},
      {"object model", "object"},
      {"how things interact", "sequence"},
      {"the user flow", "sequence"},
      {"user talks to an agent", "sequence"},
      {"user asks ai about it", "sequence"},
      // Row 16 is not read for the kind.
      {"the qo flow", "plantuml"},
      {"the service flow", "plantuml"},
      {"nothing to see", "plantuml"},
  };
  // The query is streamed into the message because one loop checks all rows.
  for (const auto& c : cases) EXPECT_EQ(detect_diagram_type(c.query), c.kind) << c.query;
}

TEST(DiagramCode, SamplesByKind) {
  const std::string shop = "Draw a class diagram of the shop";
  EXPECT_EQ(generate_diagram_code(shop), titled(shop, kClassBody));
  // The source side has no plantuml row, so this query ends in the class sample like one without
  // any trigger.
  EXPECT_EQ(generate_diagram_code("plantuml please"), titled("plantuml please", kClassBody));
  EXPECT_EQ(generate_diagram_code("nothing to see"), titled("nothing to see", kClassBody));

  const std::string mermaid = generate_diagram_code("a MERMAID chart");
  // The size together with the start and the end pins the sample without spelling it out.
  EXPECT_EQ(mermaid.size(), 375u);
  EXPECT_TRUE(mermaid.starts_with("graph TD\n    A[Start] --> B{Decision}\n"));
  EXPECT_TRUE(mermaid.ends_with("\n    class C,D action"));
  // Two different queries give the same text, since the Mermaid sample has no title.
  EXPECT_EQ(mermaid, generate_diagram_code("mermaid"));

  EXPECT_EQ(generate_diagram_code("show the order flow"),
            titled("show the order flow", kClassBody));
  // The upper-case trigger is found, and the title keeps the query's own case.
  EXPECT_EQ(generate_diagram_code("an ERD of the shop"),
            titled("an ERD of the shop",
                   "entity User {\n  * id : INT\n  --\n  * name : VARCHAR(100)\n"
                   "  * email : VARCHAR(255)\n  created_at : TIMESTAMP\n}\n\n"
                   "entity Order {\n  * id : INT\n  --\n  * user_id : INT\n"
                   "  * total : DECIMAL(10,2)\n  status : VARCHAR(50)\n}\n\n"
                   "User ||--o{ Order : places"));

  // The graph name comes from the query, and the lines holding only four spaces are part of the
  // expected text.
  EXPECT_EQ(generate_diagram_code("a dot b"),
            "digraph a_dot_b {\n    rankdir=TB;\n"
            "    node [shape=box, style=filled, fillcolor=lightblue];\n"
            "    edge [color=black];\n    \n    A [label=\"Start\"];\n"
            "    B [label=\"Process\"];\n    C [label=\"End\"];\n    \n"
            "    A -> B;\n    B -> C;\n}");

  EXPECT_EQ(generate_diagram_code("D2 of Us"),
            "title: D2 of Us\n\nuser: {\n  label: User\n  shape: person\n}\n\n"
            "system: {\n  label: System\n  shape: rectangle\n}\n\n"
            "database: {\n  label: Database\n  shape: cylinder\n}\n\n"
            "user -> system: interacts\nsystem -> database: stores data");

  // One query for each remaining PlantUML row, chosen so that no earlier row catches it.
  const struct {
    const char* query;
    const char* body;
  } bodies[] = {
      {"sequence diagram",
       "participant User\nparticipant System\nparticipant Database\n\n"
       "User -> System : request\nSystem -> Database : query\n"
       "Database --> System : response\nSystem --> User : result"},
      {"workflow",
       "start\n:Initialize;\n:Process request;\nif (Valid?) then (yes)\n  :Execute;\n"
       "else (no)\n  :Handle error;\nendif\n:Complete;\nstop"},
      {"use case",
       "actor User\nactor Admin\n\nrectangle System {\n  usecase \"Login\"\n"
       "  usecase \"View Data\"\n  usecase \"Manage Users\"\n}\n\nUser --> \"Login\"\n"
       "User --> \"View Data\"\nAdmin --> \"Manage Users\""},
      {"state machine",
       "[*] --> Initial\nInitial --> Processing : start\nProcessing --> Completed : success\n"
       "Processing --> Error : failure\nError --> Processing : retry\nCompleted --> [*]"},
      {"component model",
       "component [Web Interface]\ncomponent [API Server]\ncomponent [Database]\n\n"
       "[Web Interface] --> [API Server] : HTTP\n[API Server] --> [Database] : SQL"},
      {"deployment model",
       "node \"Web Server\" {\n  artifact [Web App]\n}\nnode \"Database Server\" {\n"
       "  database [PostgreSQL]\n}\n\n[Web App] --> [PostgreSQL] : connects"},
      {"object model",
       "object user1 as \"User: John\"\nobject user2 as \"User: Jane\"\n"
       "object system1 as \"System: Main\"\n\nuser1 --> system1 : uses\nuser2 --> system1 : uses"},
  };
  for (const auto& b : bodies) {
    EXPECT_EQ(generate_diagram_code(b.query), titled(b.query, b.body)) << b.query;
  }
}

TEST(DiagramCode, EmbeddedBlocks) {
  const std::string block = "@startuml\nA -> B\n@enduml";
  // The block ends at the first "@enduml" after its start; the later one in the query is not
  // included.
  EXPECT_EQ(generate_diagram_code("render  " + block + " and more words @enduml"), block);
  // No "@enduml" after it: not a block, and the query's words decide.
  EXPECT_EQ(generate_diagram_code("@enduml then @startuml class diagram"),
            titled("@enduml then @startuml class diagram", kClassBody));

  // The indent before "graph LR" is trimmed away, the one before "A-->B" stays.
  EXPECT_EQ(generate_diagram_code("see ```mermaid\n  graph LR\n  A-->B\n``` ok"),
            "graph LR\n  A-->B");
  const std::string unclosed = generate_diagram_code("see ```mermaid\ngraph LR");
  // 375 is the size of the built-in sample: the unclosed fence is no block, but the word "mermaid"
  // still selects that row.
  EXPECT_EQ(unclosed.size(), 375u);
  // An unclosed first marker gives way to the next one.
  EXPECT_EQ(generate_diagram_code("```d2\na -> b\n``` then ```mermaid open"), "a -> b");
  // Mermaid is tried first, and the fence that opens the d2 block closes it, so only "x" remains.
  EXPECT_EQ(generate_diagram_code("```mermaid x ```d2\na -> b\n```"), "x");
  EXPECT_EQ(generate_diagram_code("```graphviz\ndigraph g {}\n``` ```d2 open"), "digraph g {}");
  // The marker's case does not match, so the block is passed over; the lower-cased table then
  // finds "mermaid" and gives the sample.
  EXPECT_EQ(generate_diagram_code("```Mermaid\nx\n```").substr(0, 8), "graph TD");
}

TEST(DiagramCode, UserFlow) {
  // "qo " gives a single participant, so no messages follow and two line feeds stand before
  // "@enduml".
  EXPECT_EQ(generate_diagram_code("the qo flow"),
            "@startuml\nTitle: the qo flow\n\nparticipant \"orv\" as orv\n\n@enduml");

  // All three participants are named, which adds the second exchange, between the agent and the
  // system.
  const std::string three = "How does an end user talk to the AI agent and the system";
  EXPECT_EQ(generate_diagram_code(three),
            "@startuml\nTitle: " + three +
                "\n\nparticipant \"End User\" as End_User\nparticipant \"AI Agent\" as AI_Agent\n"
                "participant \"System\" as System\n\n"
                "End_User -> AI_Agent : request / question\n"
                "AI_Agent --> End_User : response / answer\n"
                "AI_Agent -> System : use\nSystem --> AI_Agent : result\n@enduml");

  // No participant is named, so the User and System pair stands in.
  EXPECT_EQ(user_flow_diagram("Interact"),
            "@startuml\nTitle: Interact\n\nparticipant \"User\" as User\n"
            "participant \"System\" as System\n\nUser -> System : request / question\n"
            "System --> User : response / answer\n@enduml");
  // The query starts with "user flow", without the space that the interaction row wants, and so
  // reaches the row after it.
  EXPECT_EQ(generate_diagram_code("user flow of the service"),
            user_flow_diagram("user flow of the service"));
  // An unknown kind gives the class body.
  EXPECT_EQ(plantuml_sample("no such kind", "q"), titled("q", kClassBody));
}

}  // namespace
}  // namespace orv::parameter_engine
