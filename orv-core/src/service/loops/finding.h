// One finding of the proactive loops, as a loop files it in the findings
// list (stored in `loop_findings`). A plain value; the evidence is kept as
// its compact JSON text so that this header needs no JSON library.
#pragma once

#include <string>

namespace orv::loops {

struct Finding {
  std::string loop_name{};      // the loop that filed it, e.g. "staleness"
  std::string subject{};        // what it is about, e.g. "chunk:<id>"
  std::string label{};          // the label the loop passed for its run
  std::string severity{};       // "info", ...
  std::string title{};
  std::string detail{};
  std::string evidence_json{};  // a JSON object, keys in the loop's own order
  friend bool operator==(const Finding&, const Finding&) = default;
};

}  // namespace orv::loops
