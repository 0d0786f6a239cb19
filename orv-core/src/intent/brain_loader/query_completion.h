// The end of one query: each tool call's answer as a result section, the
// sections composed into one report, and the completion sequence that turns
// a query's sections into its answer (next steps, workflow capture, the
// conversation record). Nothing here fails the query: a failed record or
// session close is only a debug line.
//
// Pure functions except `complete_query`, which writes files of the
// workspace and rows of the core database through the loader; it may run on
// any thread that owns the query.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain_loader/loader.h"
#include "brain_loader/orchestration.h"
#include "brain_loader/records.h"

namespace orv::brain_loader {

// One intent's answer as a section. Not clean: a header naming the server,
// the tool and the whole milliseconds, then the answer's text (or its debug
// form when it has none) and a blank line. Clean: the text (or the answer
// as indented JSON) and one line break.
std::string format_intent_result(const IntentOutcome& outcome, bool clean);

// Several sections as one report. Clean: the sections joined as they are.
// Not clean: a heading, the context's execution path numbered from 1, each
// section under "## Step <n>", and a closing line counting the sections.
std::string compose_orchestrated_output(const std::vector<std::string>& outputs,
                                        const ExecutionContext& context, bool clean);

// The debug form of a JSON value, as the section shows an answer without
// text: Null, Bool(true), Number(3), String("a"), Array [..], Object {..}.
std::string json_debug_form(const nlohmann::json& value);

// What the completion sequence needs of the query.
struct QueryCompletion {
  std::vector<std::string> outputs;       // result sections, in order
  std::vector<ToolExecution> executions;  // every tool call, in order
  ExecutionContextPtr context;            // its execution path; may be null
  std::optional<std::string> last_error;  // the last failed tool stage
  std::string query;                      // after "[NO_SKILLS]" was dropped
  bool clean = false;
  std::optional<std::string> session_id;  // the query's conversation session
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The tail of process_query: chooses the output (one section as it is,
// several composed, none empty with last_error said on standard error), lets
// the next-steps stage rewrite it, captures a skill's workflow state (which
// may cut the output and append a menu), records the interaction and ends
// the session when the loader has a recorder and the query a session.
BrainLoader::IntentAnswer complete_query(BrainLoader& loader, QueryCompletion completion);

}  // namespace orv::brain_loader
