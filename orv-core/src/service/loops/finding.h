// One finding of the proactive loops: what a loop hands to the findings
// store (loops/findings.h) and what the listing hands back. A plain value;
// the evidence is kept as its JSON text so that this header needs no JSON
// library.
#pragma once

#include <optional>
#include <string>

namespace orv::loops {

struct LoopFinding {
  std::string loop_name{};  // the loop that raised it, e.g. "staleness"
  std::string subject{};    // what it is about, e.g. "chunk:<id>"
  // Takes part in the id and is not stored (a writer that wants one finding
  // per subject per day passes the day); the listing gives it empty.
  std::string bucket{};
  std::string severity{};  // "info", "notice" or "warn" for a loop
  std::string title{};
  std::optional<std::string> detail{};
  // The numbers behind it as JSON text (compact, keys in ascending order).
  std::string evidence_json{};
  friend bool operator==(const LoopFinding&, const LoopFinding&) = default;
};

}  // namespace orv::loops
