// Where a tool's answer carries a directive for what the query does next,
// and what it hands on to the later steps of the same query (its shareable
// context). `BrainLoader::run_intent` (loader.h) runs one routed intent and
// packs both into an IntentOutcome; it is defined in directives.cpp.
//
// Pure functions apart from the diagnostics on standard error (the
// REJECTED line always, the rest only while DEBUG is set); thread-safe.
#pragma once

#include <optional>
#include <string>

#include "brain_loader/orchestration.h"
#include "util/json_instances.h"

namespace orv::brain_loader {

// The first valid directive of the answer: its root "orchestration", else
// "result"."orchestration", else the first "content" element whose
// "orchestration" reads. An invalid root directive is reported ("... was
// present but REJECTED: ...") and the search goes on; deeper invalid ones
// are skipped without a word. Never fails.
std::optional<OrchestrationDirective> extract_orchestration_directive(const nlohmann::json& answer);

// The answer's "shareable_context" member as it is (any JSON type, null
// included); else an object read from the first content element's text
// ("metrics_summary", "error_detected", "success_detected", by
// case-sensitive substrings); none when that object would be empty.
std::optional<nlohmann::json> extract_shareable_context(const nlohmann::json& answer);

// The directive stored with an intent mapping: the "orchestration" member
// of its `tool_parameters` JSON text. Unreadable text, a missing member and
// an invalid directive all give none, silently.
std::optional<OrchestrationDirective> stored_directive(
    const std::optional<std::string>& tool_parameters);

}  // namespace orv::brain_loader
