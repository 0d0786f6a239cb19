// The directives a tool's answer may carry to continue a query, and the
// outcome of one routed intent. Plain records with their JSON readers;
// finding them in a tool's answer is `directives.h`, running them the
// query's directive chain (`directive_chain.h`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::brain_loader {

enum class OrchestrationMode { Immediate, Conditional, Parallel, Sequential };

// "immediate", "conditional", "parallel", "sequential".
std::string_view mode_json_text(OrchestrationMode mode);
// "Immediate", "Conditional", "Parallel", "Sequential" (log lines).
std::string_view mode_shown(OrchestrationMode mode);

struct OrchestrationOption {
  std::string label;
  std::string intent;
  std::optional<nlohmann::json> parameters;  // kept; influences no run
};

struct OrchestrationDirective {
  std::optional<std::string> next_intent;
  std::optional<nlohmann::json> parameters;  // kept; influences no run
  OrchestrationMode execution_type = OrchestrationMode::Immediate;
  bool user_choice_required = false;
  std::optional<std::vector<OrchestrationOption>> options;
  std::optional<nlohmann::json> context_data;  // kept; influences no run
  std::optional<nlohmann::json> conditions;    // kept; changes no outcome
};

// The JSON readers. A directive is an object (members of other names are
// ignored; a missing or null optional member is absent) or an array of
// exactly seven values in the order of the struct's members; an option an
// object or an array of three (label, intent, parameters); a mode its
// lower-case text, or an object whose one key is that text and whose value
// is null. Mode texts are case-sensitive. The error says what is wrong (a
// missing member, an unknown mode, a wrong type).
Result<OrchestrationMode> read_orchestration_mode(const nlohmann::json& value);
Result<OrchestrationOption> read_orchestration_option(const nlohmann::json& value);
Result<OrchestrationDirective> read_orchestration_directive(const nlohmann::json& value);

// The result of running one routed intent.
struct IntentOutcome {
  std::string server;
  std::string tool;
  std::optional<OrchestrationDirective> directive;
  nlohmann::json result;
  std::optional<nlohmann::json> shareable_context;
  double duration_ms = 0.0;
};

}  // namespace orv::brain_loader
