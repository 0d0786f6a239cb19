// The answer to one free-text question as titled sections: a status header
// that repeats the question, the registered MCP servers, a fixed guidance
// text and the intent stage's answer (or its error). The run is recorded as
// a conversation of its own.
//
// Blocks until the intent stage has answered. Shares the loader with its
// other users and takes no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::brain_loader {

class BrainLoader;

struct QuerySection {
  std::string title;
  std::string content;
  std::uint64_t size_estimate = 0;
  std::uint8_t priority = 0;  // carried for the caller; nothing here reads it
};

struct IntelligentQueryResult {
  std::vector<QuerySection> sections;  // in the order they were added
  std::uint64_t total_size_estimate = 0;
  double confidence = 0.0;
  // From the start of the run to the end of the intent stage.
  double execution_time_ms = 0.0;
};

// Sections "HELLO WORLD CONTEXT", "MCP BACKEND STATUS" and "GUIDANCE & NEXT
// STEPS", then "INTELLIGENT QUERY RESULTS" with the intent stage's answer or
// "QUERY EXECUTION ERROR" with its error; confidence 0.8. Fails only when
// the conversation session cannot be opened; an intent-stage failure is a
// section, and failing to record or close the session changes nothing.
Result<IntelligentQueryResult> run_intelligent_query(BrainLoader& loader, std::string_view query);

// The server-list section's text for these names (in the order given).
std::string server_status_text(const std::vector<std::string>& names);

}  // namespace orv::brain_loader
